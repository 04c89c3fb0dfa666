#include "toolkit/Timer.h"

#include "Dispatch.h"
#include "PropertyTable.h"

#include <QTimer>

TTimer::TTimer(TComponent *Owner) : TComponent(Owner), Clock(std::make_unique<QTimer>())
{
    // A precise timer never fires early, so ticks come at most once an interval; QTimer skips
    // ticks it could not deliver in time instead of queueing them.
    Clock->setTimerType(Qt::PreciseTimer);
    // A tick that raised switches its timer off before the error box shows: a failure that
    // comes back on every tick would otherwise bring the box back as soon as it is dismissed, and
    // the window could never be closed. The timer stays off until the program switches it on.
    QObject::connect(Clock.get(), &QTimer::timeout, Clock.get(), [this] {
        toolkit::Dispatch(
            [this] {
                if (OnTimer)
                    OnTimer(this);
            },
            [this] { SetEnabled(false); });
    });
    Reschedule();
}

TTimer::~TTimer() = default;

bool TTimer::GetEnabled() const { return Enabled; }
int TTimer::GetInterval() const { return Interval; }

void TTimer::SetEnabled(bool Value)
{
    Enabled = Value;
    Reschedule();
}

void TTimer::SetInterval(int Milliseconds)
{
    Interval = Milliseconds;
    Reschedule();
}

void TTimer::Reschedule()
{
    if (Enabled && Interval > 0)
        Clock->start(Interval);
    else
        Clock->stop();
}

toolkit::ClassProperties toolkit::TimerProperties()
{
    const auto designPlace = [](const PropertyValue &value) { value.Integer(); };
    return PropertyTable<TTimer>()
        .Boolean("Enabled", &TTimer::SetEnabled)
        .Integer("Interval", &TTimer::SetInterval)
        .Event("OnTimer", &TTimer::OnTimer)
        // Where the timer sits on the form at design time; it shows nowhere.
        .DesignProperty("Left", designPlace)
        .DesignProperty("Top", designPlace);
}
