// Times one start of a program with the viewer's window, on the X server of DISPLAY, which must
// have no window manager and no other window being mapped. Starts the program and prints, in ms
// from the exec:
//   the window mapped: the MapNotify the server sends to the root window;
//   the first paint: the start button's caption drawn, read off the server's screen.
// Options:
//   --press MS   MS after the window was mapped, presses the start button (through the XTEST
//                extension, as xdotool does) and prints two more figures: ms from the press, and
//                from the exec, to the first camera frame on screen (the picture area no longer
//                one plain colour).
//   --hold MS    MS after the last figure, prints the program's resident memory in KiB and the
//                number of shared objects it has mapped.
// Then ends the program with SIGTERM. Usage:
//   startup_watch [--press MS] [--hold MS] PROGRAM [ARGUMENT...]

#include "LayoutGeometry.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

struct Disconnect {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "startup_watch: %s\n", what);
    std::exit(1);
}

// A started program, ended with SIGTERM and waited for as it goes.
class Child
{
public:
    // Its output goes nowhere: the reference's Qt has things to say.
    explicit Child(char **argv)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0)
            Fail("cannot start the program");
    }
    ~Child()
    {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t Pid() const { return pid; }

private:
    pid_t pid = 0;
};

struct CloseDisplay {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

// Clicks the first button at this place of the screen, as a user's mouse would; returns once the
// server has taken the click.
void Click(int x, int y)
{
    const std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display)
        Fail("cannot open the display to press");
    XTestFakeMotionEvent(display.get(), -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);
}

// Where a point of the window is on the screen.
QPoint OnScreen(xcb_connection_t *c, xcb_window_t window, xcb_window_t root, QPoint point)
{
    const Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        c,
        xcb_translate_coordinates(c, window, root, static_cast<int16_t>(point.x()),
                                  static_cast<int16_t>(point.y())),
        nullptr));
    if (!reply)
        Fail("cannot find the window on the screen");
    return QPoint(reply->dst_x, reply->dst_y);
}

// The pixels of a rectangle of the window as 32-bit blue, green, red, unused; empty where the
// window cannot be read.
std::string Pixels(xcb_connection_t *c, xcb_window_t window, const QRect &area)
{
    const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        nullptr));
    if (!image)
        return {};
    return std::string(reinterpret_cast<const char *>(xcb_get_image_data(image.get())),
                       static_cast<std::size_t>(xcb_get_image_data_length(image.get())));
}

// The caption is drawn once the inside of the button is mostly its light face with dark letters
// on it. The window's contents before its first paint are the screen's black.
bool CaptionDrawn(const std::string &pixels)
{
    int light = 0, dark = 0;
    for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
        const auto b = static_cast<unsigned char>(pixels[at]);
        const auto g = static_cast<unsigned char>(pixels[at + 1]);
        const auto r = static_cast<unsigned char>(pixels[at + 2]);
        light += b > 160 && g > 160 && r > 160;
        dark += b < 110 && g < 110 && r < 110;
    }
    const auto count = static_cast<int>(pixels.size() / 4);
    return count > 0 && light * 2 > count && dark >= 10;
}

// A camera frame is on screen once the picture area is no longer one plain colour.
bool FrameShown(const std::string &pixels)
{
    std::set<std::uint32_t> colours;
    for (std::size_t at = 0; at + 4 <= pixels.size() && colours.size() < 5; at += 4) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, pixels.data() + at, 3);
        colours.insert(pixel);
    }
    return colours.size() >= 5;
}

// Polls the area about every millisecond until the test holds; fails after 30 s.
template <typename Test>
void WaitForPixels(xcb_connection_t *c, xcb_window_t window, const QRect &area, Test test)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!test(Pixels(c, window, area))) {
        if (Clock::now() > deadline)
            Fail("the window did not show it within 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits for the first top-level window to be mapped; fails after 30 s.
xcb_window_t WaitForMap(xcb_connection_t *c)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                return reinterpret_cast<xcb_map_notify_event_t *>(event.get())->window;
        }
        if (xcb_connection_has_error(c))
            Fail("lost the display");
        pollfd look{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&look, 1, 100);
    }
    Fail("no window was mapped within 30 s");
}

// What the program holds once it has settled: resident memory and shared objects mapped.
std::string Settled(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, rss = "?";
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            std::istringstream(line.substr(6)) >> rss;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> objects;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos)
            objects.insert(line.substr(path));
    }
    return rss + " " + std::to_string(objects.size());
}

} // namespace

int main(int argc, char **argv)
{
    long pressMs = -1, holdMs = -1;
    int first = 1;
    for (; first + 1 < argc; first += 2) {
        if (std::strcmp(argv[first], "--press") == 0)
            pressMs = std::strtol(argv[first + 1], nullptr, 10);
        else if (std::strcmp(argv[first], "--hold") == 0)
            holdMs = std::strtol(argv[first + 1], nullptr, 10);
        else
            break;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--press MS] [--hold MS] PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(nullptr, &screenNumber));
    xcb_connection_t *c = connection.get();
    if (xcb_connection_has_error(c))
        Fail("cannot open the display");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    // A top-level window's map is told to whoever listens for the root window's children.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screens.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    // Where the caption is: the button, less its frame.
    const QRect caption = layout::ButtonArea.adjusted(5, 5, -5, -5);
    // The picture area below the frame's top row, which carries the simulated camera's code.
    const QRect picture(layout::PictureArea.topLeft() + QPoint(0, 8), QSize(32, 32));

    const auto start = Clock::now();
    const Child program(argv + first);
    const xcb_window_t window = WaitForMap(c);
    const double mapped = MsSince(start);
    WaitForPixels(c, window, caption, CaptionDrawn);
    std::printf("%.1f %.1f", mapped, MsSince(start));
    if (pressMs >= 0) {
        std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(
                                                  mapped + static_cast<double>(pressMs)));
        const QPoint button = OnScreen(c, window, screens.data->root, layout::ButtonArea.center());
        Click(button.x(), button.y());
        const auto pressed = Clock::now();
        WaitForPixels(c, window, picture, FrameShown);
        std::printf(" %.1f %.1f", MsSince(pressed), MsSince(start));
    }
    if (holdMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        std::printf(" %s", Settled(program.Pid()).c_str());
    }
    std::printf("\n");
    return 0;
}
