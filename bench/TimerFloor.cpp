// The least a window with a 10 ms timer costs: a Qt window whose precise 10 ms timer looks at a
// descriptor without waiting on each tick, as the viewer's tick does at a stalled camera, and
// does nothing else. With the argument "sleep", no Qt at all: a loop that sleeps 10 ms at a time,
// what waking up 100 times a second costs by itself. scripts/latency runs both beside the
// viewer, so the viewer's cost at a stalled camera can be read against them, on the same machine
// at the same time.
#include "LayoutGeometry.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <ctime>
#include <poll.h>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "sleep") == 0) {
        const timespec interval{0, 10'000'000};
        for (;;)
            nanosleep(&interval, nullptr);
    }
    QApplication application(argc, argv);
    QWidget window;
    window.resize(layout::WindowSize);
    window.show();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [] {
        pollfd look{0, POLLIN, 0};
        poll(&look, 1, 0);
    });
    timer.start(10);
    return application.exec();
}
