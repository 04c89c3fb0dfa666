// Judges the picture area in a screenshot of the window (any picture Qt reads: a PPM, as `import`
// writes it, or a PNG), or in the window itself as the X server of DISPLAY shows it, read off the
// screen without a screenshot file: SHOT is then window:ID.
//
//   picture_check [--within SECONDS] MODE SHOT ...
//     With --within, the window is looked at again and again until its picture passes, for up to
//     that long; a failure says what the last look found. One process for every look would cost
//     seconds each under emulation.
//
//   picture_check frame SHOT.ppm AREA FRAME-SIZE FORMAT [COVERED]
//     The picture area shows a frame of the simulated camera's pattern at its place: every
//     visible pixel is the pattern of the frame number the picture itself carries, exactly for
//     BGR24, within the conversion's tolerance for YUYV and MJPEG. Prints that frame number.
//   picture_check raw SHOT.ppm AREA FRAME-SIZE FRAME.bgr [COVERED]
//     The picture area shows, pixel for pixel, the frame in FRAME.bgr: rows of blue, green, red
//     bytes, unpadded, as a driver's BGR24 buffer holds them (a real driver's frame, grabbed
//     beside the program).
//   picture_check empty SHOT.ppm AREA
//     The picture area shows nothing but the window's background.
//   picture_check frames window:ID AREA FRAME-SIZE FORMAT COVERED COUNT
//     Looks until COUNT different frames of the pattern were seen, each look a whole frame (as
//     `frame` judges it): the picture moves, and no frame the camera spoilt reaches the screen.
//     Prints how many looks it took.
//   picture_check moves window:ID AREA
//     The picture area changes from what the first look saw.
//
// AREA is the picture area's place and layout size, X,Y,WxH, in the window; COVERED, X,Y,WxH too,
// is a control lying over the picture. A frame larger than the window reaches under the scroll
// bars and past the window's edge: only the part left visible is judged, and that part must still
// cover the picture area's layout size.

#include "Pattern.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a look found wrong; with --within, the next look may find it right.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string &why) { throw Failure(why); }

// A fault in how the tool was called, which no further look mends.
[[noreturn]] void refuse(const std::string &why)
{
    std::fprintf(stderr, "picture_check: %s\n", why.c_str());
    std::exit(2);
}

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage *image) const { XDestroyImage(image); }
};

// The window as the server shows it now, whose contents include its children's.
QImage grabWindow(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        fail("no window " + std::to_string(window));
    const std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!image)
        fail("cannot read window " + std::to_string(window) + " off the screen");
    if (image->bits_per_pixel != 32 || image->depth < 24)
        refuse("not a 24-bit screen");
    const QImage view(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                      image->bytes_per_line, QImage::Format_RGB32);
    return view.convertToFormat(QImage::Format_BGR888);
}

// Where the pictures judged come from: a file, or a window on the X server.
class Shots
{
public:
    explicit Shots(const char *shot)
    {
        constexpr const char *WindowPrefix = "window:";
        if (std::strncmp(shot, WindowPrefix, std::strlen(WindowPrefix)) != 0) {
            path_ = shot;
            return;
        }
        window_ = std::strtoul(shot + std::strlen(WindowPrefix), nullptr, 0);
        display_.reset(XOpenDisplay(nullptr));
        if (!display_)
            refuse("no X display");
        // A window gone between two looks is a failed look, not the end of this program, which
        // Xlib's own handler would make it.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
    bool live() const { return display_ != nullptr; }
    // Blue, green, red bytes a pixel, the order the pattern is written in.
    QImage look() const
    {
        if (live())
            return grabWindow(display_.get(), window_);
        const QImage shot(QString::fromLocal8Bit(path_.c_str()));
        if (shot.isNull())
            fail("cannot read the picture " + path_);
        return shot.convertToFormat(QImage::Format_BGR888);
    }

private:
    std::string path_;
    Window window_ = 0;
    std::unique_ptr<Display, DisplayCloser> display_;
};

using Clock = std::chrono::steady_clock;
// A look costs the machine what the program it watches could use, much of it under emulation:
// waits for a picture look five times a second, and a run of frames ten times.
constexpr auto BetweenLooks = std::chrono::milliseconds(200);
constexpr auto BetweenFrameLooks = std::chrono::milliseconds(100);

// Runs the check until it passes or the time is up; rethrows the last failure then.
void untilPasses(Clock::time_point deadline, const std::function<void()> &check)
{
    for (;;) {
        try {
            return check();
        } catch (const Failure &) {
            if (Clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(BetweenLooks);
    }
}

QRect parseRect(const char *text)
{
    int x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(text, "%d,%d,%dx%d", &x, &y, &width, &height) != 4)
        refuse(std::string("not X,Y,WxH: ") + text);
    return {x, y, width, height};
}

void requireInside(const QImage &shot, const QRect &area)
{
    if (area.x() < 1 || area.y() < 1 || !shot.rect().contains(area))
        fail("the picture area does not fit in the " + std::to_string(shot.width()) + "x" +
             std::to_string(shot.height()) + " screenshot");
}

// The part of the window the scroll area shows, from the top-left corner. The window's background
// runs along its top row and left column up to a scroll bar or the window's edge, the picture area
// starting one step or more away from both.
QRect viewport(const QImage &shot, const QRect &area)
{
    const QRgb background = shot.pixel(0, 0);
    int width = area.x(), height = area.y();
    while (width < shot.width() && shot.pixel(width, 0) == background)
        ++width;
    while (height < shot.height() && shot.pixel(0, height) == background)
        ++height;
    return {0, 0, width, height};
}

// How much of a frame of the given size the window shows at the picture area's place: it must
// cover the picture area's layout size.
QSize visiblePart(const QImage &shot, const QRect &area, int frameWidth, int frameHeight)
{
    requireInside(shot, area);
    const QRect view = viewport(shot, area);
    const int width = std::min(area.x() + frameWidth, view.width()) - area.x();
    const int height = std::min(area.y() + frameHeight, view.height()) - area.y();
    if (width < std::min(frameWidth, area.width()) || height < std::min(frameHeight, area.height()))
        fail("only " + std::to_string(width) + "x" + std::to_string(height) +
             " of the picture is visible, less than the picture area");
    return {width, height};
}

int checkFrame(const QImage &shot, const QRect &area, int frameWidth, int frameHeight,
               fakecam::Look look, int tolerance, const QRect &covered)
{
    const QSize visible = visiblePart(shot, area, frameWidth, frameHeight);
    const int visibleWidth = visible.width(), visibleHeight = visible.height();

    const QRect skipped = covered.translated(-area.topLeft());
    const fakecam::Rect skip{skipped.x(), skipped.y(), skipped.width(), skipped.height()};
    fakecam::Mismatch mismatch;
    const unsigned frame = fakecam::CheckPattern(shot.constScanLine(area.y()) + 3 * area.x(),
                                                 visibleWidth, visibleHeight, shot.bytesPerLine(),
                                                 tolerance, &skip, &mismatch, look, frameHeight);
    if (mismatch.pixels > 0) {
        const char *const channelNames[] = {"blue", "green", "red"};
        fail(std::to_string(mismatch.pixels) + " pixels differ from frame " +
             std::to_string(frame) + " of the pattern; the first: window pixel (" +
             std::to_string(area.x() + mismatch.x) + "," + std::to_string(area.y() + mismatch.y) +
             ") has " + channelNames[mismatch.channel] + " " + std::to_string(mismatch.got) +
             ", want " + std::to_string(mismatch.want));
    }
    return static_cast<int>(frame);
}

// The visible part of the picture area against a frame read from a file; the frame must fill the
// area as the camera's frame does.
void checkRaw(const QImage &shot, const QRect &area, int frameWidth, int frameHeight,
              const char *framePath, const QRect &covered)
{
    std::ifstream file(framePath, std::ios::binary);
    const std::vector<unsigned char> frame{std::istreambuf_iterator<char>(file), {}};
    const auto rowBytes = static_cast<std::size_t>(frameWidth) * 3;
    if (!file || frame.size() != rowBytes * static_cast<std::size_t>(frameHeight))
        refuse(std::string("not a ") + std::to_string(frameWidth) + "x" +
               std::to_string(frameHeight) + " BGR24 frame: " + framePath);
    const QSize visible = visiblePart(shot, area, frameWidth, frameHeight);
    const int width = visible.width(), height = visible.height();
    int differing = 0;
    std::string first;
    for (int y = 0; y < height; ++y) {
        const unsigned char *shown = shot.constScanLine(area.y() + y) + 3 * area.x();
        const unsigned char *want = frame.data() + rowBytes * static_cast<std::size_t>(y);
        for (int x = 0; x < 3 * width; ++x)
            if (shown[x] != want[x] && !covered.contains(area.x() + x / 3, area.y() + y) &&
                differing++ == 0)
                first = "window pixel (" + std::to_string(area.x() + x / 3) + "," +
                        std::to_string(area.y() + y) + ") byte " + std::to_string(x % 3) + " is " +
                        std::to_string(shown[x]) + ", the frame has " + std::to_string(want[x]);
    }
    if (differing > 0)
        fail(std::to_string(differing) + " bytes differ from the frame; the first: " + first);
}

void checkEmpty(const QImage &shot, const QRect &area)
{
    requireInside(shot, area);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shot.pixel(x, y) != shot.pixel(0, 0))
                fail("window pixel (" + std::to_string(x) + "," + std::to_string(y) +
                     ") is not the background");
}

// Looks until COUNT different frames were seen, every look a whole frame; returns the looks.
int checkFrames(const Shots &shots, Clock::time_point deadline, const QRect &area, int width,
                int height, fakecam::Look look, int tolerance, const QRect &covered, int count)
{
    std::set<int> seen;
    int looks = 0;
    while (static_cast<int>(seen.size()) < count) {
        if (looks > 0 && Clock::now() >= deadline)
            fail("only " + std::to_string(seen.size()) + " different frames shown in " +
                 std::to_string(looks) + " looks: the picture did not move");
        ++looks;
        try {
            seen.insert(checkFrame(shots.look(), area, width, height, look, tolerance, covered));
        } catch (const Failure &failure) {
            fail("look " + std::to_string(looks) +
                 " shows no whole frame of the pattern: " + failure.what());
        }
        std::this_thread::sleep_for(BetweenFrameLooks);
    }
    return looks;
}

void checkMoves(const Shots &shots, Clock::time_point deadline, const QRect &area)
{
    const QImage first = shots.look().copy(area);
    untilPasses(deadline, [&] {
        if (shots.look().copy(area) == first)
            fail("the picture area did not change");
    });
}

QSize parseSize(const char *text)
{
    int width = 0, height = 0;
    if (std::sscanf(text, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
        refuse(std::string("not a frame size: ") + text);
    return {width, height};
}

void readLook(const char *format, fakecam::Look *look, int *tolerance)
{
    if (!fakecam::ReadersLook(format, look, tolerance))
        refuse(
            std::string("not a pixel format whose frames OpenCV reads alike in every version: ") +
            format);
}

int run(int argc, char **argv)
{
    double within = 0;
    if (argc > 2 && std::strcmp(argv[1], "--within") == 0) {
        within = std::atof(argv[2]);
        argc -= 2;
        argv += 2;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(within));
    const std::string mode = argc > 1 ? argv[1] : "";
    const int arguments = argc - 2;
    if (arguments < 1)
        return -1;
    const Shots shots(argv[2]);
    if (within > 0 && !shots.live())
        refuse("--within looks again at a window: window:ID");
    if (mode == "frame" && (arguments == 4 || arguments == 5)) {
        const QSize size = parseSize(argv[4]);
        fakecam::Look look = fakecam::Look::Colour;
        int tolerance = 0;
        readLook(argv[5], &look, &tolerance);
        const QRect covered = arguments == 5 ? parseRect(argv[6]) : QRect();
        int frame = 0;
        untilPasses(deadline, [&] {
            frame = checkFrame(shots.look(), parseRect(argv[3]), size.width(), size.height(), look,
                               tolerance, covered);
        });
        std::printf("%d\n", frame);
        return 0;
    }
    if (mode == "raw" && (arguments == 4 || arguments == 5)) {
        const QSize size = parseSize(argv[4]);
        const QRect covered = arguments == 5 ? parseRect(argv[6]) : QRect();
        untilPasses(deadline, [&] {
            checkRaw(shots.look(), parseRect(argv[3]), size.width(), size.height(), argv[5],
                     covered);
        });
        return 0;
    }
    if (mode == "empty" && arguments == 2) {
        untilPasses(deadline, [&] { checkEmpty(shots.look(), parseRect(argv[3])); });
        return 0;
    }
    if (mode == "frames" && arguments == 6 && shots.live()) {
        const QSize size = parseSize(argv[4]);
        fakecam::Look look = fakecam::Look::Colour;
        int tolerance = 0;
        readLook(argv[5], &look, &tolerance);
        std::printf("%d\n",
                    checkFrames(shots, deadline, parseRect(argv[3]), size.width(), size.height(),
                                look, tolerance, parseRect(argv[6]), std::atoi(argv[7])));
        return 0;
    }
    if (mode == "moves" && arguments == 2 && shots.live()) {
        checkMoves(shots, deadline, parseRect(argv[3]));
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const int status = run(argc, argv);
        if (status >= 0)
            return status;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "picture_check: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: %s [--within SECONDS] frame SHOT X,Y,WxH WIDTHxHEIGHT FORMAT [X,Y,WxH]\n"
                 "       %s [--within SECONDS] raw SHOT X,Y,WxH WIDTHxHEIGHT FRAME.bgr [X,Y,WxH]\n"
                 "       %s [--within SECONDS] empty SHOT X,Y,WxH\n"
                 "       %s --within SECONDS frames window:ID X,Y,WxH WIDTHxHEIGHT FORMAT X,Y,WxH "
                 "COUNT\n"
                 "       %s --within SECONDS moves window:ID X,Y,WxH\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
