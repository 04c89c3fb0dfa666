#include "toolkit/Control.h"

#include "toolkit/Form.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

TControl::TControl(TComponent *Owner, std::unique_ptr<QWidget> widget)
    : TComponent(Owner), Widget(widget.get())
{
    if (const auto *form = dynamic_cast<TForm *>(Owner)) {
        widget.release()->setParent(form->ClientHandle());
        // The widget takes the control's bounds, empty until the layout sets them. Shown with no
        // size of its own, Qt would size it to fit its contents, and measuring a caption loads
        // every font the system has: work the window would wait for before it appears.
        Widget->setGeometry(0, 0, 0, 0);
        Widget->show();
    } else {
        OwnWindow = std::move(widget);
    }
}

TControl::~TControl() = default;

int TControl::GetLeft() const { return Bounds.Left; }
int TControl::GetTop() const { return Bounds.Top; }
int TControl::GetWidth() const { return Bounds.Width; }
int TControl::GetHeight() const { return Bounds.Height; }

void TControl::SetLeft(int Value) { SetBounds(Value, GetTop(), GetWidth(), GetHeight()); }
void TControl::SetTop(int Value) { SetBounds(GetLeft(), Value, GetWidth(), GetHeight()); }
void TControl::SetWidth(int Value) { SetBounds(GetLeft(), GetTop(), Value, GetHeight()); }
void TControl::SetHeight(int Value) { SetBounds(GetLeft(), GetTop(), GetWidth(), Value); }

void TControl::SetBounds(int Left, int Top, int Width, int Height)
{
    // Qt makes no widget larger than QWIDGETSIZE_MAX, whatever size is asked for.
    Bounds = {Left, Top, std::clamp(Width, 0, QWIDGETSIZE_MAX),
              std::clamp(Height, 0, QWIDGETSIZE_MAX)};
    // Qt places widgets in device-independent pixels; a size that falls between two of them is
    // rounded up, so nothing of the control is cut off.
    const qreal ratio = Widget->devicePixelRatioF();
    Widget->setGeometry(
        static_cast<int>(std::lround(Left / ratio)), static_cast<int>(std::lround(Top / ratio)),
        std::min(static_cast<int>(std::ceil(Bounds.Width / ratio)), QWIDGETSIZE_MAX),
        std::min(static_cast<int>(std::ceil(Bounds.Height / ratio)), QWIDGETSIZE_MAX));
    // The control's new place may change how its parent lays out its children, at once.
    if (QWidget *parent = Widget->parentWidget()) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(parent, &request);
    }
}

void TControl::Refresh() { Widget->repaint(); }

void TControl::SetHint(const std::string &Value)
{
    Hint = Value;
    Widget->setAccessibleDescription(QString::fromStdString(Hint));
}
