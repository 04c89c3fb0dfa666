#include "toolkit/Button.h"

#include "Accessibility.h"
#include "Dispatch.h"
#include "PropertyTable.h"
#include "toolkit/Exception.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QStyleOptionButton>

namespace {

// Pressed from the keyboard by Return and the keypad's Enter as well as by Space, as the focused
// button of a form is; Qt's own push button takes Return only in a dialog.
class PushButton : public QPushButton
{
public:
    PushButton() { toolkit::ExposeControl(this, QAccessible::PushButton); }

protected:
    // Qt's styles draw the focus only once it has been moved by the keyboard, and hide it again
    // at a click. Here the focus shows whenever the button has it: from the moment the window
    // opens, and the same before and after a click.
    void initStyleOption(QStyleOptionButton *option) const override
    {
        QPushButton::initStyleOption(option);
        if (hasFocus())
            option->state |= QStyle::State_KeyboardFocusChange;
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !event->isAutoRepeat()) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

} // namespace

TButton::TButton(TComponent *Owner) : TControl(Owner, std::make_unique<PushButton>())
{
    auto *button = static_cast<QPushButton *>(Handle());
    // Taken by Tab and by a click, the focus shows as Qt's style draws it.
    button->setFocusPolicy(Qt::StrongFocus);
    // Painting its whole area, background and all, the button hides what lies beneath it, and Qt
    // leaves it out when a picture beneath it repaints: otherwise every frame would repaint the
    // button and shape its caption again.
    button->setAutoFillBackground(true);
    QObject::connect(button, &QPushButton::clicked, button, [this] {
        toolkit::Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

std::string TButton::GetCaption() const
{
    return static_cast<QPushButton *>(Handle())->text().toStdString();
}

void TButton::SetCaption(const std::string &Caption)
{
    static_cast<QPushButton *>(Handle())->setText(QString::fromStdString(Caption));
}

void TButton::SetTabOrder(int TabOrder)
{
    // The button is the one control that takes focus, so it is first in the tab chain whatever
    // its place; only a place before the start is wrong.
    if (TabOrder < 0)
        throw Exception("Tab order " + std::to_string(TabOrder) + " is out of range");
}

toolkit::ClassProperties toolkit::ButtonProperties()
{
    return ControlProperties<TButton>()
        .Text("Caption", &TButton::SetCaption)
        .Integer("TabOrder", &TButton::SetTabOrder)
        .Event("OnClick", &TButton::OnClick);
}
