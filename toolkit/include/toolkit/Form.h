#pragma once

#include "toolkit/Component.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class QWidget;
class FormWindow;
class TApplication;

// The system's colours, by their names in layouts.
enum TColor { clBtnFace, clWindowText };

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = std::set<TFontStyle>;

class TForm;

// What a form class publishes to its layout: the fields that receive the controls of the same
// names, and the handlers that events may name.
struct TPublishedNames {
    std::string ClassName;
    std::map<std::string, std::function<bool(TForm &, TComponent *)>> Fields;
    std::map<std::string, std::function<TNotifyEvent(TForm &)>> NotifyHandlers;
    std::map<std::string, std::function<TCloseEvent(TForm &)>> CloseHandlers;
};

template <class Form> class TPublished : public TPublishedNames
{
public:
    explicit TPublished(std::string Class) { ClassName = std::move(Class); }

    template <class Control> TPublished &Field(const std::string &Name, Control *Form::*Member)
    {
        Fields[Name] = [Member](TForm &form, TComponent *component) {
            auto *control = dynamic_cast<Control *>(component);
            if (control)
                static_cast<Form &>(form).*Member = control;
            return control != nullptr;
        };
        return *this;
    }

    TPublished &Handler(const std::string &Name, void (Form::*Method)(TObject *))
    {
        NotifyHandlers[Name] = [Method](TForm &form) -> TNotifyEvent {
            auto *self = &static_cast<Form &>(form);
            return [self, Method](TObject *Sender) { (self->*Method)(Sender); };
        };
        return *this;
    }

    TPublished &Handler(const std::string &Name, void (Form::*Method)(TObject *, TCloseAction &))
    {
        CloseHandlers[Name] = [Method](TForm &form) -> TCloseEvent {
            auto *self = &static_cast<Form &>(form);
            return [self, Method](TObject *Sender, TCloseAction &Action) {
                (self->*Method)(Sender, Action);
            };
        };
        return *this;
    }
};

// A top-level window whose controls, settings and event bindings come from its layout
// description. When controls reach past the client area, scroll bars appear.
class TForm : public TComponent
{
public:
    explicit TForm(TComponent *Owner);
    ~TForm() override;

    // Reads the layout embedded for this form's class, or the one given. Defined with the reader
    // of layout descriptions, in FormLayout.cpp.
    void ReadLayout(const TPublishedNames &Published);
    void ReadLayout(const TPublishedNames &Published, const std::string &Description);

    void Show();
    void Close();

    // The window's place on the screen and its outer size, frame included, in screen pixels.
    void SetLeft(int Value);
    void SetTop(int Value);
    void SetWidth(int Value);
    void SetHeight(int Value);

    void SetCaption(const std::string &Caption);
    void SetColor(TColor Color);

    // Where the named font is missing, the nearest sans serif face serves.
    void SetFontName(const std::string &Name);
    // The height of the characters in screen pixels, given negative; a positive height would
    // include the line's leading, which Qt has no setting for.
    void SetFontHeight(int Height);
    void SetFontColor(TColor Color);
    void SetFontStyle(const TFontStyles &Style);

    bool GetDoubleBuffered() const { return DoubleBuffered; }
    void SetDoubleBuffered(bool Value) { DoubleBuffered = Value; }

    TCloseEvent OnClose;
    // Runs once, after the window's first paint has reached the screen: for work the window need
    // not wait for.
    std::function<void()> AfterFirstPaint;

    QWidget *Handle() const;
    QWidget *ClientHandle() const;

private:
    friend class FormWindow;
    friend class TApplication;

    // What the window's closing means beyond the window: the application sets it on its main
    // form, whose closing ends the program.
    std::function<void()> Closed;

    std::unique_ptr<FormWindow> Window;
    // Qt paints every widget through its backing store, so painting is always off-screen; the
    // switch records what the program asked for.
    bool DoubleBuffered = false;
};
