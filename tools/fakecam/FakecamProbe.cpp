// Reads the fake camera through OpenCV's V4L2 back end, the way the viewer
// does, and checks every frame against the pattern.
//
//   fakecam_probe [--frames N]       read N frames (default 10), check each
//   fakecam_probe --read-only N      read N frames as fast as they come, no checks
//   fakecam_probe --expect-unplug N  good frames up to frame N-1, then reading must fail
//   fakecam_probe --expect-replug N  as --expect-unplug, then the camera opens again
//                                    once FAKECAM_REPLUG_FILE exists, and streams anew
//   fakecam_probe --expect-renumbered N
//                                    as --expect-unplug, but the camera is plugged back in
//                                    while the unplugged one is still held: it comes back as
//                                    camera 3, and keeps that number once the old one is let
//                                    go; unplugged and let go in turn, it comes back as 2
//   fakecam_probe --expect-stall     opens, but no frame ever arrives
//   fakecam_probe --expect-absent    opening must fail
//   fakecam_probe --tally N TALLY    opens (up to 3 tries), makes N reads and sorts them: good
//                                    frames, damaged ones (the right frame number, but a picture
//                                    that is not the pattern) and failed reads; TALLY is what
//                                    must come of it: "opens-failed=A good=G damaged=D failed=F",
//                                    or those of its counts that matter
//   fakecam_probe --opens N          opens and lets go of the camera N times, reading nothing,
//                                    and prints the size each open reports, or "refused"
//   fakecam_probe --exit-while-reading
//                                    ends the process with the camera open while a thread
//                                    reads on; the pictures come when the thread asks, through
//                                    FAKECAM_SHUTTER, which must be set
//   fakecam_probe --self-test        no camera: prove the check catches frame faults
//
// FAKECAM_SIZE and FAKECAM_FORMAT tell it what to expect, as they tell the
// preloaded library what to send.
#include "Pattern.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Expected {
    int width = 640, height = 480;
    std::string format = "BGR24";
    // How OpenCV is to show the format, and within what tolerance.
    fakecam::Look look = fakecam::Look::Colour;
    int tolerance = 0;

    bool yuyv() const { return format == "YUYV"; }
    void SetFormat(const std::string &name)
    {
        format = name;
        fakecam::ReadersLook(format.c_str(), &look, &tolerance);
    }
};

Expected ExpectedFromEnvironment()
{
    Expected e;
    if (const char *size = std::getenv("FAKECAM_SIZE"))
        std::sscanf(size, "%dx%d", &e.width, &e.height);
    if (const char *format = std::getenv("FAKECAM_FORMAT"))
        e.SetFormat(format);
    return e;
}

// Empty if img is the pattern of the frame number it carries (stored in *frame).
std::string CheckFrame(const cv::Mat &img, const Expected &e, unsigned *frame)
{
    if (img.cols != e.width || img.rows != e.height || img.type() != CV_8UC3)
        return cv::format("got a %dx%d picture of type %d, want %dx%d CV_8UC3", img.cols, img.rows,
                          img.type(), e.width, e.height);
    fakecam::Mismatch mismatch;
    *frame = fakecam::CheckPattern(img.ptr(0), img.cols, img.rows, static_cast<long>(img.step),
                                   e.tolerance, nullptr, &mismatch, e.look);
    if (mismatch.pixels > 0)
        return cv::format("frame %u pixel (%d,%d) channel %d is %d, want %d", *frame, mismatch.x,
                          mismatch.y, mismatch.channel, mismatch.got, mismatch.want);
    return {};
}

// The picture OpenCV hands over for a frame, made without a camera.
cv::Mat Render(unsigned frame, const Expected &e)
{
    cv::Mat out;
    if (e.yuyv()) {
        cv::Mat yuyv(e.height, e.width, CV_8UC2);
        for (int y = 0; y < e.height; ++y)
            fakecam::PatternYuyvRow(frame, e.width, e.height, y, yuyv.ptr(y));
        cv::cvtColor(yuyv, out, cv::COLOR_YUV2BGR_YUYV);
    } else {
        out.create(e.height, e.width, CV_8UC3);
        for (int y = 0; y < e.height; ++y)
            for (int x = 0; x < e.width; ++x)
                fakecam::PatternBgr(frame, e.width, e.height, x, y, out.ptr(y) + 3 * x);
    }
    return out;
}

int SelfTest()
{
    struct Fault {
        const char *name;
        std::function<cv::Mat(unsigned frame, const Expected &)> make;
    };
    const Fault faults[] = {
        {"vertical flip",
         [](unsigned f, const Expected &e) {
             cv::Mat m;
             cv::flip(Render(f, e), m, 0);
             return m;
         }},
        {"blue and red swapped",
         [](unsigned f, const Expected &e) {
             cv::Mat m;
             cv::cvtColor(Render(f, e), m, cv::COLOR_BGR2RGB);
             return m;
         }},
        {"shifted right by one pixel",
         [](unsigned f, const Expected &e) {
             cv::Mat good = Render(f, e), m = good.clone();
             good.colRange(0, e.width - 1).copyTo(m.colRange(1, e.width));
             return m;
         }},
        {"rows read with a stride one pixel short",
         [](unsigned f, const Expected &e) {
             cv::Mat good = Render(f, e), m(e.height, e.width, CV_8UC3);
             for (int y = 0; y < e.height; ++y)
                 std::memcpy(m.ptr(y), good.data + y * (good.step - 3), m.step);
             return m;
         }},
        {"previous frame delivered again",
         [](unsigned f, const Expected &e) { return Render(f - 1, e); }},
    };
    int failures = 0;
    for (const char *format : {"BGR24", "YUYV", "MJPEG"}) {
        Expected e;
        e.width = 320;
        e.height = 240;
        e.SetFormat(format);
        for (unsigned frame : {1u, 77u, 1000u, 65537u}) {
            unsigned got = 0;
            std::string problem = CheckFrame(Render(frame, e), e, &got);
            if (!problem.empty() || got != frame) {
                std::printf("FAIL %s frame %u: a correct frame is rejected: %s (read frame %u)\n",
                            format, frame, problem.c_str(), got);
                ++failures;
            }
            for (const Fault &fault : faults) {
                bool caught = !CheckFrame(fault.make(frame, e), e, &got).empty() || got != frame;
                if (!caught) {
                    std::printf("FAIL %s frame %u: %s goes unnoticed\n", format, frame, fault.name);
                    ++failures;
                }
            }
        }
    }
    std::printf("fakecam_probe: self-test %s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}

int Fail(const std::string &why)
{
    std::printf("fakecam_probe: FAIL: %s\n", why.c_str());
    return 1;
}

// Reads up to maxFrames, checking each; returns how many were good, or -1
// (after printing why) on a bad one. *last is the last good frame's number.
int ReadChecked(cv::VideoCapture &cap, const Expected &e, int maxFrames, unsigned *last)
{
    cv::Mat img;
    unsigned &previous = *last;
    for (int i = 0; i < maxFrames; ++i) {
        if (!cap.read(img))
            return i;
        unsigned frame = 0;
        std::string problem = CheckFrame(img, e, &frame);
        if (problem.empty() && i > 0 && frame != previous + 1)
            problem = cv::format("frame %u follows frame %u", frame, previous);
        if (!problem.empty()) {
            Fail(problem);
            return -1;
        }
        previous = frame;
    }
    return maxFrames;
}

// Opens the camera (/dev/video2, or the number given) and checks OpenCV reports the size the
// device streams.
bool OpenCamera(cv::VideoCapture &cap, const Expected &e, int number = 2)
{
    if (!cap.open(number, cv::CAP_V4L2)) {
        Fail(cv::format("cannot open camera %d with CAP_V4L2", number));
        return false;
    }
    const int width = int(cap.get(cv::CAP_PROP_FRAME_WIDTH));
    const int height = int(cap.get(cv::CAP_PROP_FRAME_HEIGHT));
    if (width != e.width || height != e.height) {
        Fail(cv::format("OpenCV reports %dx%d, want %dx%d", width, height, e.width, e.height));
        return false;
    }
    return true;
}

// Judged by frame number, not by count: OpenCV throws away the first frame
// after STREAMON, so the program sees one frame fewer than the device hands
// out. Asks for more than should come: the read after the last frame must
// fail rather than hang.
bool ReadsUntilUnplug(cv::VideoCapture &cap, const Expected &e, int unplugAfter)
{
    unsigned last = 0;
    const int good = ReadChecked(cap, e, unplugAfter + 3, &last);
    if (good < 0)
        return false;
    if (good == 0 || last + 1 != unsigned(unplugAfter)) {
        Fail(cv::format("%d frames read, the last being frame %u; want frame %d last", good, last,
                        unplugAfter - 1));
        return false;
    }
    return true;
}

// What OpenCV hands out for a camera whose driver misbehaves.
int Tally(const Expected &e, int reads, const std::string &want)
{
    cv::VideoCapture cap;
    int opensFailed = 0;
    while (!cap.open(2, cv::CAP_V4L2) && ++opensFailed < 3) {
    }
    int good = 0, damaged = 0, failed = 0;
    bool first = true;
    unsigned previous = 0;
    cv::Mat img;
    for (int i = 0; cap.isOpened() && i < reads; ++i) {
        if (!cap.read(img)) {
            ++failed;
            continue;
        }
        unsigned frame = 0;
        const std::string problem = CheckFrame(img, e, &frame);
        if (!first && frame <= previous)
            return Fail(cv::format("frame %u follows frame %u", frame, previous));
        if (!first && frame != previous + 1 && failed == 0)
            return Fail(cv::format("frame %u follows frame %u", frame, previous));
        ++(problem.empty() ? good : damaged);
        first = false;
        previous = frame;
    }
    const std::string got = cv::format("opens-failed=%d good=%d damaged=%d failed=%d", opensFailed,
                                       good, damaged, failed);
    std::istringstream wanted(want);
    for (std::string count; wanted >> count;)
        if ((" " + got + " ").find(" " + count + " ") == std::string::npos)
            return Fail("got " + got + ", want " + want);
    std::printf("fakecam_probe: OK, %s\n", got.c_str());
    return 0;
}

int Replug(const Expected &e, int unplugAfter)
{
    const char *marker = std::getenv("FAKECAM_REPLUG_FILE");
    if (!marker)
        return Fail("FAKECAM_REPLUG_FILE is not set");
    std::remove(marker);
    cv::VideoCapture cap;
    if (!OpenCamera(cap, e) || !ReadsUntilUnplug(cap, e, unplugAfter))
        return 1;
    cap.release();
    if (cap.open(2, cv::CAP_V4L2))
        return Fail("the unplugged camera opened again before it was plugged back");
    if (std::FILE *f = std::fopen(marker, "w"))
        std::fclose(f);
    else
        return Fail(std::string("cannot create ") + marker);
    unsigned last = 0;
    if (!OpenCamera(cap, e) || ReadChecked(cap, e, 1, &last) != 1)
        return Fail("the replugged camera does not stream");
    if (last > 1)
        return Fail(cv::format("the replugged camera carried on at frame %u", last));
    std::printf("fakecam_probe: OK, unplugged after frame %d, streams again once replugged\n",
                unplugAfter - 1);
    return 0;
}

bool MakeFile(const char *path)
{
    std::FILE *f = std::fopen(path, "w");
    if (f)
        std::fclose(f);
    else
        Fail(std::string("cannot create ") + path);
    return f != nullptr;
}

// The kernel's node numbers: a camera plugged back in while the unplugged one is still held
// comes back under the next free number.
int Renumbered(const Expected &e, int unplugAfter)
{
    const char *marker = std::getenv("FAKECAM_REPLUG_FILE");
    if (!marker)
        return Fail("FAKECAM_REPLUG_FILE is not set");
    std::remove(marker);
    cv::VideoCapture gone, back;
    if (!OpenCamera(gone, e) || !ReadsUntilUnplug(gone, e, unplugAfter) || !MakeFile(marker))
        return 1;
    if (back.open(2, cv::CAP_V4L2))
        return Fail("camera 2 opened while the unplugged one was still held");
    if (!OpenCamera(back, e, 3))
        return Fail("the camera plugged back in while the unplugged one was held is not camera 3");
    std::remove(marker);
    gone.release();
    cv::VideoCapture other;
    if (other.open(2, cv::CAP_V4L2))
        return Fail("camera 2 opened once let go, while the camera was plugged in as 3");
    if (!ReadsUntilUnplug(back, e, unplugAfter))
        return 1;
    back.release();
    if (!MakeFile(marker))
        return 1;
    unsigned last = 0;
    if (!OpenCamera(back, e) || ReadChecked(back, e, 1, &last) != 1)
        return Fail("plugged back in once let go, the camera does not stream as camera 2");
    std::printf("fakecam_probe: OK, plugged back in while held as camera 3, once let go as 2\n");
    return 0;
}

// A program that never closes the camera, whose other thread still reads as it ends: exit() runs
// the static destructors while that thread goes on until the process is gone. Each of its frames
// is one it asked the shutter for, so that the camera draws a picture at every call all the
// while. It reads through the descriptor: OpenCV's own libraries are finalised under it too.
int ExitWhileReading()
{
    const char *shutterPath = std::getenv("FAKECAM_SHUTTER");
    if (!shutterPath)
        return Fail("FAKECAM_SHUTTER is not set");
    const int shutterFd = open(shutterPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    void *mapped =
        shutterFd >= 0 && ftruncate(shutterFd, sizeof(uint64_t)) == 0
            ? mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, shutterFd, 0)
            : MAP_FAILED;
    if (mapped == MAP_FAILED)
        return Fail(std::string("cannot map the shutter ") + shutterPath);
    auto *const shutter = static_cast<uint64_t *>(mapped);

    const int fd = open("/dev/video2", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (fd < 0 || ioctl(fd, VIDIOC_REQBUFS, &request) != 0)
        return Fail("cannot open camera 2 and have its buffers");
    auto buffer = [](uint32_t index) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return b;
    };
    for (uint32_t i = 0; i < request.count; ++i)
        if (v4l2_buffer b = buffer(i); ioctl(fd, VIDIOC_QBUF, &b) != 0)
            return Fail("cannot queue a buffer");
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(fd, VIDIOC_STREAMON, &type) != 0)
        return Fail("cannot start the stream");

    static std::atomic<unsigned> frames{0};
    std::thread([fd, shutter, buffer] {
        for (;;) {
            __atomic_add_fetch(shutter, 1, __ATOMIC_RELEASE);
            v4l2_buffer b = buffer(0);
            if (ioctl(fd, VIDIOC_DQBUF, &b) == 0 && ioctl(fd, VIDIOC_QBUF, &b) == 0)
                ++frames;
        }
    }).detach();
    while (frames < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("fakecam_probe: ending with the camera open while a thread reads\n");
    std::fflush(stdout);
    std::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "--frames";
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;
    if (mode == "--self-test")
        return SelfTest();

    const Expected e = ExpectedFromEnvironment();
    const char *format = e.format.c_str();
    if (mode == "--tally")
        return Tally(e, count, argc > 3 ? argv[3] : "");
    cv::VideoCapture cap;
    if (mode == "--expect-absent") {
        if (cap.open(2, cv::CAP_V4L2))
            return Fail("the camera opened although it should be absent");
        std::printf("fakecam_probe: OK, the absent camera does not open\n");
        return 0;
    }
    if (mode == "--expect-replug")
        return Replug(e, count);
    if (mode == "--expect-renumbered")
        return Renumbered(e, count);
    if (mode == "--exit-while-reading")
        return ExitWhileReading();
    if (mode == "--opens") {
        for (int i = 0; i < count; ++i) {
            cv::VideoCapture camera; // let go at the end of each turn
            if (camera.open(2, cv::CAP_V4L2))
                std::printf("%dx%d\n", int(camera.get(cv::CAP_PROP_FRAME_WIDTH)),
                            int(camera.get(cv::CAP_PROP_FRAME_HEIGHT)));
            else
                std::printf("refused\n");
        }
        return 0;
    }
    if (!OpenCamera(cap, e))
        return 1;

    if (mode == "--read-only") {
        cv::Mat img;
        const auto start = std::chrono::steady_clock::now();
        int n = 0;
        while (n < count && cap.read(img))
            ++n;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("fakecam_probe: read %d frames %dx%d in %.3f s (%.1f fps)\n", n, img.cols,
                    img.rows, seconds, seconds > 0 ? n / seconds : 0.0);
        return n == count ? 0 : 1;
    }
    if (mode == "--expect-stall") {
        cv::Mat img;
        if (cap.read(img))
            return Fail("a frame arrived from the stalled camera");
        std::printf("fakecam_probe: OK, the stalled camera delivers nothing\n");
        return 0;
    }
    if (mode == "--expect-unplug") {
        if (!ReadsUntilUnplug(cap, e, count))
            return 1;
        std::printf("fakecam_probe: OK, frames up to %d %dx%d %s, then reading fails\n", count - 1,
                    e.width, e.height, format);
        return 0;
    }
    if (mode != "--frames")
        return Fail("unknown mode " + mode);
    unsigned last = 0;
    const int good = ReadChecked(cap, e, count, &last);
    if (good < 0)
        return 1;
    if (good != count)
        return Fail(cv::format("reading failed after %d of %d frames", good, count));
    std::printf("fakecam_probe: OK, %d frames %dx%d %s match the pattern\n", good, e.width,
                e.height, format);
    return 0;
}
