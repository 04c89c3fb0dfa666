// Judges the picture area in a screenshot of the window (any picture Qt reads: a PPM, as `import`
// writes it, or a PNG).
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
//
// AREA is the picture area's place and layout size, X,Y,WxH, in the window; COVERED, X,Y,WxH too,
// is a control lying over the picture. A frame larger than the window reaches under the scroll
// bars and past the window's edge: only the part left visible is judged, and that part must still
// cover the picture area's layout size.

#include "Pattern.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "picture_check: %s\n", why.c_str());
    std::exit(1);
}

// Blue, green, red bytes a pixel, the order the pattern is written in.
QImage readScreenshot(const char *path)
{
    const QImage shot(QString::fromLocal8Bit(path));
    if (shot.isNull())
        fail(std::string("cannot read the picture ") + path);
    return shot.convertToFormat(QImage::Format_BGR888);
}

QRect parseRect(const char *text)
{
    int x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(text, "%d,%d,%dx%d", &x, &y, &width, &height) != 4)
        fail(std::string("not X,Y,WxH: ") + text);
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
        fail(std::string("not a ") + std::to_string(frameWidth) + "x" +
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

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "frame" && (argc == 6 || argc == 7)) {
        int width = 0, height = 0;
        if (std::sscanf(argv[4], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
            fail(std::string("not a frame size: ") + argv[4]);
        const std::string format = argv[5];
        fakecam::Look look = fakecam::Look::Colour;
        int tolerance = 0;
        if (!fakecam::ReadersLook(format.c_str(), &look, &tolerance))
            fail("not a pixel format whose frames OpenCV reads alike in every version: " + format);
        const QRect covered = argc == 7 ? parseRect(argv[6]) : QRect();
        std::printf("%d\n", checkFrame(readScreenshot(argv[2]), parseRect(argv[3]), width, height,
                                       look, tolerance, covered));
        return 0;
    }
    if (mode == "raw" && (argc == 6 || argc == 7)) {
        int width = 0, height = 0;
        if (std::sscanf(argv[4], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
            fail(std::string("not a frame size: ") + argv[4]);
        checkRaw(readScreenshot(argv[2]), parseRect(argv[3]), width, height, argv[5],
                 argc == 7 ? parseRect(argv[6]) : QRect());
        return 0;
    }
    if (mode == "empty" && argc == 4) {
        checkEmpty(readScreenshot(argv[2]), parseRect(argv[3]));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s frame SHOT X,Y,WxH WIDTHxHEIGHT FORMAT [X,Y,WxH]\n"
                 "       %s raw SHOT X,Y,WxH WIDTHxHEIGHT FRAME.bgr [X,Y,WxH]\n"
                 "       %s empty SHOT X,Y,WxH\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
