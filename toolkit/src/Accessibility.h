#pragma once

#include <QAccessible>

class QWidget;

namespace toolkit {

// What screen readers are told of a form (through Qt's accessibility, AT-SPI on Linux): its
// window is a frame named by its title, and the controls on it are its children, with none of
// the widgets that hold them in between (the scroll area, its viewport, the client area), which
// a reader would stop at as unnamed fillers.

// Marks a form's window, whose controls lie on the given client area.
void ExposeForm(QWidget *window, QWidget *client);

// Marks a control's widget, to be told of in this role: a push button is named by its caption
// and pressed by its default action; a control of another role is named by its hint.
void ExposeControl(QWidget *widget, QAccessible::Role role);

} // namespace toolkit
