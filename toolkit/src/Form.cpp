#include "toolkit/Form.h"

#include "Accessibility.h"
#include "Dispatch.h"
#include "PropertyTable.h"
#include "toolkit/Exception.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The area that holds the form's controls. It grows with them, so that the scroll area around it
// shows scroll bars for whatever reaches past the visible part; a control asks for that with a
// layout request when it moves or changes its size.
class ClientArea : public QWidget
{
public:
    // Runs once, after the area's first paint has been put on the screen.
    std::function<void()> afterFirstPaint;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            FitToControls();
        // The paint reaches the screen once every widget of the window has painted, after this
        // event; the zero timer fires after that.
        if (event->type() == QEvent::Paint && afterFirstPaint)
            QTimer::singleShot(0, this, std::exchange(afterFirstPaint, nullptr));
        return QWidget::event(event);
    }

private:
    void FitToControls()
    {
        // Bounded by the largest widget Qt makes, which a control at the far edge may already be.
        const QRect extent = childrenRect();
        setMinimumSize(std::clamp(extent.x() + extent.width(), 0, QWIDGETSIZE_MAX),
                       std::clamp(extent.y() + extent.height(), 0, QWIDGETSIZE_MAX));
    }
};

// Gives a part of the window one of the system's colours.
void SetSystemColour(QWidget &window, QPalette::ColorRole part, TColor Color)
{
    const QPalette::ColorRole system =
        Color == clWindowText ? QPalette::WindowText : QPalette::Button;
    QPalette palette = window.palette();
    palette.setColor(part, QApplication::palette().color(system));
    window.setPalette(palette);
}

TColor Colour(const toolkit::PropertyValue &value)
{
    static const std::map<std::string, TColor> colours = {{"clBtnFace", clBtnFace},
                                                          {"clWindowText", clWindowText}};
    return value.Named(value.Text(), colours, "colour");
}

TFontStyles FontStyle(const toolkit::PropertyValue &value)
{
    static const std::map<std::string, TFontStyle> styles = {{"fsBold", fsBold},
                                                             {"fsItalic", fsItalic},
                                                             {"fsUnderline", fsUnderline},
                                                             {"fsStrikeOut", fsStrikeOut}};
    TFontStyles style;
    for (const std::string &name : value.Texts())
        style.insert(value.Named(name, styles, "font style"));
    return style;
}

} // namespace

// The top-level window behind a TForm: a scroll area over the client area.
class FormWindow : public QWidget
{
public:
    explicit FormWindow(TForm &form)
        : form(form), scroll(new QScrollArea(this)), client(new ClientArea)
    {
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(client);
        client->setAutoFillBackground(true);
        toolkit::ExposeForm(this, client);
        // The scroll area and its bars are moved with the mouse alone: the focus belongs to the
        // controls, and the first of them has it as the window opens.
        for (QWidget *part :
             {static_cast<QWidget *>(scroll), static_cast<QWidget *>(scroll->horizontalScrollBar()),
              static_cast<QWidget *>(scroll->verticalScrollBar())})
            part->setFocusPolicy(Qt::NoFocus);
        client->afterFirstPaint = [this] {
            toolkit::Dispatch([this] {
                if (this->form.AfterFirstPaint)
                    this->form.AfterFirstPaint();
            });
        };
    }

    // Gives the focus to the first control in the tab chain that takes it from the keyboard,
    // unless a control has it already.
    void FocusFirstControl()
    {
        if (focusWidget())
            return;
        for (QWidget *widget = nextInFocusChain(); widget != this;
             widget = widget->nextInFocusChain()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
                widget->isVisibleTo(this)) {
                widget->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }

    QWidget *Client() const { return client; }

    // Qt places windows in device-independent pixels, a screen pixel being a fraction of one on a
    // scaled screen.
    int FromScreenPixels(int pixels) const
    {
        return static_cast<int>(std::lround(pixels / devicePixelRatioF()));
    }

    // Outer size, the window manager's frame included once the frame is known.
    QSize OuterSize() const { return outerSize.isValid() ? outerSize : size(); }
    void SetOuterSize(QSize size)
    {
        outerSize = size;
        frameFitted = false;
        resize(size);
        FitFrame();
    }

protected:
    // The scroll area fills the window. Placed by hand rather than by a layout: a layout would ask
    // the scroll area for its preferred size as the window first shows, which Qt measures in
    // lines of text, and loading the fonts for that would hold the window back.
    void resizeEvent(QResizeEvent *) override { scroll->setGeometry(rect()); }

    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Show || event->type() == QEvent::Move)
            FitFrame();
        return handled;
    }

    void closeEvent(QCloseEvent *event) override
    {
        TCloseAction action = caHide;
        const bool handled = toolkit::Dispatch([&] {
            if (form.OnClose)
                form.OnClose(&form, action);
        });
        if (!handled) {
            // Asked while a handler runs, most often by that handler itself: carried out once it
            // has returned, not lost.
            event->ignore();
            if (!closeHeld) {
                closeHeld = true;
                toolkit::AfterHandler([window = QPointer<FormWindow>(this)] {
                    if (window) {
                        window->closeHeld = false;
                        window->close();
                    }
                });
            }
            return;
        }
        if (action == caNone) {
            event->ignore();
            return;
        }
        event->accept();
        if (form.Closed)
            form.Closed();
    }

private:
    void FitFrame()
    {
        // The frame is known only once the window manager has decorated the window; until then
        // the window itself takes the whole outer size, as it keeps to where there is no window
        // manager.
        if (frameFitted || !isVisible() || !outerSize.isValid())
            return;
        const QSize frame = frameGeometry().size() - geometry().size();
        if (frame.isEmpty())
            return;
        frameFitted = true;
        resize(outerSize - frame);
    }

    TForm &form;
    QScrollArea *scroll;
    ClientArea *client;
    QSize outerSize;
    bool frameFitted = false;
    bool closeHeld = false;
};

TForm::TForm(TComponent *Owner) : TComponent(Owner), Window(std::make_unique<FormWindow>(*this)) {}

// The window takes the controls' widgets with it; the controls themselves follow as components.
TForm::~TForm() = default;

void TForm::Show()
{
    Window->FocusFirstControl();
    Window->show();
}
void TForm::Close() { Window->close(); }

void TForm::SetLeft(int Value) { Window->move(Window->FromScreenPixels(Value), Window->y()); }
void TForm::SetTop(int Value) { Window->move(Window->x(), Window->FromScreenPixels(Value)); }

void TForm::SetWidth(int Value)
{
    Window->SetOuterSize({Window->FromScreenPixels(Value), Window->OuterSize().height()});
}

void TForm::SetHeight(int Value)
{
    Window->SetOuterSize({Window->OuterSize().width(), Window->FromScreenPixels(Value)});
}

void TForm::SetCaption(const std::string &Caption)
{
    Window->setWindowTitle(QString::fromStdString(Caption));
}

void TForm::SetColor(TColor Color) { SetSystemColour(*Window, QPalette::Window, Color); }

void TForm::SetFontName(const std::string &Name)
{
    // fontconfig falls back per character for scripts the face lacks, CJK among them.
    QFont font = Window->font();
    font.setFamilies(
        {QString::fromStdString(Name), "Microsoft Sans Serif", "DejaVu Sans", "Noto Sans"});
    font.setStyleHint(QFont::SansSerif);
    Window->setFont(font);
}

void TForm::SetFontHeight(int Height)
{
    if (Height >= 0)
        throw Exception("A font height of " + std::to_string(Height) +
                        " is not the negative height of the characters");
    QFont font = Window->font();
    font.setPixelSize(std::max(1, Window->FromScreenPixels(-Height)));
    Window->setFont(font);
}

void TForm::SetFontColor(TColor Color) { SetSystemColour(*Window, QPalette::WindowText, Color); }

void TForm::SetFontStyle(const TFontStyles &Style)
{
    QFont font = Window->font();
    font.setBold(Style.count(fsBold) > 0);
    font.setItalic(Style.count(fsItalic) > 0);
    font.setUnderline(Style.count(fsUnderline) > 0);
    font.setStrikeOut(Style.count(fsStrikeOut) > 0);
    Window->setFont(font);
}

QWidget *TForm::Handle() const { return Window.get(); }
QWidget *TForm::ClientHandle() const { return Window->Client(); }

toolkit::ClassProperties toolkit::FormProperties()
{
    using Value = const PropertyValue &;
    return PlaceProperties<TForm>()
        .Text("Caption", &TForm::SetCaption)
        .Property("Color", [](TForm &form, Value value) { form.SetColor(Colour(value)); })
        .Text("Font.Name", &TForm::SetFontName)
        .Property("Font.Height",
                  [](TForm &form, Value value) {
                      if (value.Integer() >= 0)
                          throw value.Wrong("must be a negative character height");
                      form.SetFontHeight(value.Pixels());
                  })
        .Property("Font.Color", [](TForm &form, Value value) { form.SetFontColor(Colour(value)); })
        .Property("Font.Style",
                  [](TForm &form, Value value) { form.SetFontStyle(FontStyle(value)); })
        .Event("OnClose", &TForm::OnClose)
        // Qt draws Unicode text in every font, so the default character set is the only one.
        .DesignProperty("Font.Charset",
                        [](Value value) {
                            value.Named(value.Text(),
                                        std::map<std::string, int>{{"DEFAULT_CHARSET", 0}},
                                        "character set");
                        })
        // Read first, before the lengths it scales.
        .DesignProperty("PixelsPerInch", [](Value value) { value.Positive(); })
        // The font's line height on the design screen: scaling follows PixelsPerInch alone.
        .DesignProperty("TextHeight", [](Value value) { value.Positive(); })
        // Orders creation events, of which forms here have none.
        .DesignProperty("OldCreateOrder", [](Value value) { value.Boolean(); });
}
