// Watches a window on the X server for the simulated camera's frames: reads the code row of the
// picture (row 0, frame number and capture time, see Pattern.h; the camera must run with
// FAKECAM_STAMP=1) straight off the server's screen, over and over, and times each new frame
// against its capture time. Prints frames shown a second and the median, 95th percentile and
// largest camera-to-screen latency in ms.
//
//   frame_watch WINDOW-ID X Y SECONDS
//     X, Y: the picture's top-left corner in the window.

#include "Pattern.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

std::uint64_t MonotonicMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

double Percentile(std::vector<double> sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto at = std::min(sorted.size() - 1, std::size_t(fraction * double(sorted.size())));
    return sorted[at];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: frame_watch WINDOW-ID X Y SECONDS\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "frame_watch: no X display\n");
        return 1;
    }
    // The screen itself, not the window: what the server shows, whoever painted it.
    const Window root = DefaultRootWindow(display);
    int rootX = 0, rootY = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child)) {
        std::fprintf(stderr, "frame_watch: no window %s\n", argv[1]);
        return 1;
    }
    constexpr int CodePixels = 2 * (fakecam::kFrameCodeBits + fakecam::kStampBits);
    unsigned char row[3 * CodePixels];
    std::vector<double> latencies;
    bool seen = false;
    unsigned last = 0;
    const std::uint64_t start = MonotonicMicroseconds();
    const std::uint64_t end = start + std::uint64_t(seconds * 1e6);
    for (std::uint64_t now = start; now < end; now = MonotonicMicroseconds()) {
        XImage *image = XGetImage(display, root, rootX, rootY, CodePixels, 1, AllPlanes, ZPixmap);
        const std::uint64_t looked = MonotonicMicroseconds();
        if (!image)
            break;
        for (int i = 0; i < CodePixels; ++i) {
            const unsigned long pixel = XGetPixel(image, i, 0);
            row[3 * i + 0] = pixel & 0xff;
            row[3 * i + 1] = (pixel >> 8) & 0xff;
            row[3 * i + 2] = (pixel >> 16) & 0xff;
        }
        XDestroyImage(image);
        const unsigned frame = fakecam::FrameNumber(row, CodePixels);
        const std::uint32_t captured =
            fakecam::FrameNumber(row + 3 * 2 * fakecam::kFrameCodeBits, 2 * fakecam::kStampBits);
        if (!seen || frame != last) {
            // The first frame seen may have been on the screen for a while already.
            if (seen)
                latencies.push_back(double(std::uint32_t(looked) - captured) / 1000.0);
            seen = true;
            last = frame;
        }
        timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
    XCloseDisplay(display);
    std::sort(latencies.begin(), latencies.end());
    std::printf("%.1f frames/s, latency median %.1f ms, p95 %.1f ms, max %.1f ms (%zu frames)\n",
                double(latencies.size()) / seconds, Percentile(latencies, 0.5),
                Percentile(latencies, 0.95), latencies.empty() ? 0.0 : latencies.back(),
                latencies.size());
    return latencies.empty() ? 1 : 0;
}
