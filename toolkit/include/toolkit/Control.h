#pragma once

#include "toolkit/Component.h"

#include <memory>
#include <string>

class QWidget;

// A visible control placed on a form. Sizes and positions are in screen pixels, the pixels a
// camera picture is drawn in, whatever the screen's scale factor.
class TControl : public TComponent
{
public:
    ~TControl() override;

    int GetLeft() const;
    int GetTop() const;
    int GetWidth() const;
    int GetHeight() const;
    void SetLeft(int Value);
    void SetTop(int Value);
    void SetWidth(int Value);
    void SetHeight(int Value);

    // Repaints the control before returning, so what it shows is on the screen now.
    void Refresh();

    // What the control is, in a few words. Not shown as a tip: it names a control without a
    // caption, such as a picture, to screen readers.
    const std::string &GetHint() const { return Hint; }
    void SetHint(const std::string &Value);

    // The widget behind the control: for the toolkit itself and for tests that look at pixels.
    QWidget *Handle() const { return Widget; }

protected:
    // A control owned by a form lies on the form, in front of the controls made before it; the
    // form's window then owns the widget, as Qt's parents own their children, and takes it along
    // when the form goes, the control following as the form's component: a control on a form
    // lives as long as the form. A control made without a form is a window of its own, and owns
    // it.
    TControl(TComponent *Owner, std::unique_ptr<QWidget> Widget);

private:
    void SetBounds(int Left, int Top, int Width, int Height);

    struct TBounds {
        int Left = 0, Top = 0, Width = 0, Height = 0;
    };
    TBounds Bounds;
    std::string Hint;
    QWidget *Widget;
    std::unique_ptr<QWidget> OwnWindow; // the widget, where no form holds it
};
