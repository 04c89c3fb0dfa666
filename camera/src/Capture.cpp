#include "camera/Capture.h"

#include "MjpegDecoder.h"
#include "memory/Headroom.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <dirent.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace camera {

using Clock = std::chrono::steady_clock;

namespace {

// Tells when the camera's device node may have become openable: made, or its mode or owner
// changed (udev gives a new node its group and mode a moment after the kernel makes it). Watches
// /dev itself, so it works with devtmpfs alone, no udev running. Cheap to ask, without waiting;
// where /dev cannot be watched it never tells, and the capture's slower tries serve alone.
class NodeWatch
{
public:
    NodeWatch() = default;
    NodeWatch(const NodeWatch &) = delete;
    NodeWatch &operator=(const NodeWatch &) = delete;
    ~NodeWatch() { Stop(); }

    void Start(const std::string &name)
    {
        Stop();
        node = name;
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0 && inotify_add_watch(watch, "/dev", IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0)
            Stop();
    }

    void Stop()
    {
        if (watch >= 0)
            close(watch);
        watch = -1;
    }

    // Whether the node was made or changed since the last ask.
    bool NodeChanged()
    {
        bool changed = false;
        alignas(inotify_event) std::array<char, 4096> events;
        for (ssize_t length;
             watch >= 0 && (length = read(watch, events.data(), events.size())) > 0;)
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events.data() + at);
                changed = changed || (event->len > 0 && node == event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return changed;
    }

private:
    int watch = -1;
    std::string node;
};

} // namespace

struct Capture {
    // What the camera was opened by, to open it again when it comes back after it went.
    int selector = 0;
    cv::VideoCapture camera;
    // The descriptor OpenCV reads the device through, looked at to tell whether a frame is ready;
    // OpenCV owns it. -1 where it could not be found: each query then takes one frame.
    int device = -1;
    // Whether the stream was started and the device has not said since that it stopped.
    bool streaming = false;
    // Starts that the device turned down, or whose stream died, since a stream last held; when
    // the last start was made, and when the next may be tried.
    int startsRefused = 0;
    Clock::time_point lastStart{};
    Clock::time_point nextStart{};
    // Set once the device has reported that it is gone and was let go: queries then ask nothing
    // of it, and look for it to come back instead. Opens tried since, and when the next may be.
    bool gone = false;
    int opensRefused = 0;
    Clock::time_point nextOpen{};
    NodeWatch nodeWatch;
    Clock::time_point nextLook{}; // at the node watch
    cv::Mat picture;
    // Set for a Motion-JPEG stream, whose frames OpenCV hands out undecoded: they are decoded
    // here, straight to blue-green-red, into a picture kept for the stream.
    std::unique_ptr<MjpegDecoder> mjpeg;
    Frame frame{};
};

namespace {

// A query takes at most this many frames off the camera's queue, in case a camera could fill
// buffers faster than they are taken; OpenCV queues 4.
constexpr int MostFramesTaken = 16;

int BackEnd(int selector)
{
    const auto requested = static_cast<cv::VideoCaptureAPIs>(selector / 100 * 100);
    if (cv::videoio_registry::hasBackend(requested))
        return requested;
    return cv::CAP_V4L2;
}

struct DirectoryCloser {
    void operator()(DIR *directory) const { closedir(directory); }
};

// The descriptors the process has open, in increasing order.
std::vector<int> OpenDescriptors()
{
    std::vector<int> descriptors;
    const std::unique_ptr<DIR, DirectoryCloser> directory(opendir("/proc/self/fd"));
    if (!directory)
        return descriptors;
    while (const dirent *entry = readdir(directory.get()))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(directory.get()))
            descriptors.push_back(std::atoi(entry->d_name));
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

// Asks the device what it is. A request that was interrupted, or that the driver asks to be
// made again, is made again at once: a camera whose descriptor went unrecognised for such a
// passing fault would be read blindly, a frame a tick, for as long as it is open.
bool QueryCapability(int descriptor, v4l2_capability *capability)
{
    constexpr int Tries = 8;
    for (int tried = 1;; ++tried) {
        if (ioctl(descriptor, VIDIOC_QUERYCAP, capability) == 0)
            return true;
        if ((errno != EINTR && errno != EAGAIN) || tried == Tries)
            return false;
    }
}

// OpenCV does not say which descriptor it opened the camera on: it is the one that was not open
// before and answers as a V4L2 capture device. -1 if there is none such.
int NewCaptureDevice(const std::vector<int> &before)
{
    for (const int descriptor : OpenDescriptors()) {
        if (std::binary_search(before.begin(), before.end(), descriptor))
            continue;
        v4l2_capability capability{};
        if (QueryCapability(descriptor, &capability) &&
            (capability.device_caps & V4L2_CAP_VIDEO_CAPTURE))
            return descriptor;
    }
    return -1;
}

// Unmaps every mapping of the file with this device and inode number; returns how many there were.
int UnmapFile(dev_t device, ino_t inode)
{
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0, inodeOfLine = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %x:%x %lu", &start, &end, &major, &minor,
                        &inodeOfLine) == 5 &&
            inodeOfLine == inode && makedev(major, minor) == device)
            ranges.emplace_back(start, end);
    }
    // Unmapped once the whole list is read: the list changes as mappings go.
    for (const auto &[start, end] : ranges)
        munmap(reinterpret_cast<void *>(start), end - start);
    return static_cast<int>(ranges.size());
}

// OpenCV's V4L2 back end loses the device when memory runs out in the middle of its open, once
// the buffers are mapped: the error leaves before what was opened is closed, and OpenCV reports no
// more than a failed open. The device would stay open, held busy to every other program, with its
// buffers mapped, until this program ends. Closes a device OpenCV left open and unmaps its
// buffers; returns whether it had buffers mapped, the sign that memory ran out.
bool ReleaseAbandonedDevice(const std::vector<int> &before)
{
    const int device = NewCaptureDevice(before);
    if (device < 0)
        return false;
    struct stat file = {};
    const bool identified = fstat(device, &file) == 0;
    close(device);
    return identified && UnmapFile(file.st_dev, file.st_ino) > 0;
}

// Whether the device answers at all: an unplugged one answers every request with ENODEV.
bool DevicePresent(int device)
{
    v4l2_capability capability{};
    return QueryCapability(device, &capability) || errno != ENODEV;
}

// Waits before the next try to open a camera that went, longer after each try that found it not
// there or not openable yet (its node not made again, or not given its mode yet, or the camera
// held by another program): a failed open twice a second at most while it stays away. Never
// longer than half a second, so that where nothing tells of the node (another program letting go
// of the camera), the camera is still opened well within a second of being free.
Clock::duration OpenDelay(int opensRefused)
{
    constexpr auto First = std::chrono::milliseconds(50);
    constexpr auto Longest = std::chrono::milliseconds(500);
    return std::min<Clock::duration>(First * (1 << std::min(opensRefused, 4)), Longest);
}

// Lets go of a camera that has been unplugged: closes its descriptor and unmaps its buffers. The
// kernel frees a video device's node number only when the last descriptor of it is closed and the
// last mapping of its buffers is gone; held, a camera plugged back in would come back under another
// number, where the capture would not find it. The picture on the screen stays: it was copied out
// of the frames, and the last frame stays valid until the next query. From now on the capture
// looks for the camera to come back.
void LetGo(Capture &capture)
{
    capture.streaming = false;
    capture.device = -1;
    capture.camera.release(); // OpenCV unmaps the buffers and closes the descriptor
    capture.opensRefused = 0;
    capture.nextOpen = Clock::now() + OpenDelay(0);
    capture.nodeWatch.Start("video" + std::to_string(capture.selector % 100));
}

// Waits before the next start of a stream the device turned down, longer after each refusal:
// one that failed by chance (an interrupted request) starts again within a few ticks, and one
// that cannot stream at all (no USB bandwidth left) costs a restart a second, not one a tick.
Clock::duration StartDelay(int startsRefused)
{
    constexpr auto First = std::chrono::milliseconds(20);
    constexpr auto Longest = std::chrono::seconds(1);
    return std::min<Clock::duration>(First * (1 << std::min(startsRefused - 1, 6)), Longest);
}

// A stream that gives a frame or two and dies counts as refused too: the wait before the next
// start only starts short again once a stream has given frames for this long.
constexpr auto StreamHeld = std::chrono::seconds(1);

// Has OpenCV hand out a Motion-JPEG stream's frames undecoded, for the capture's own decoder.
// OpenCV would decode them to red-green-blue and swap that to blue-green-red a byte at a time,
// and shows a frame whose data is damaged or cut short as well as it could decode it, where the
// decoder here keeps it off the screen. Other formats are left to OpenCV. Throws std::bad_alloc
// when the decoder's picture cannot be had.
void TakeMjpegUndecoded(Capture &capture)
{
    cv::VideoCapture &camera = capture.camera;
    constexpr int Mjpg = 'M' | 'J' << 8 | 'P' << 16 | 'G' << 24;
    const double width = camera.get(cv::CAP_PROP_FRAME_WIDTH);
    const double height = camera.get(cv::CAP_PROP_FRAME_HEIGHT);
    constexpr double LargestSide = 1 << 15;
    if (static_cast<int>(camera.get(cv::CAP_PROP_FOURCC)) != Mjpg || !(width >= 1) ||
        !(height >= 1) || width > LargestSide || height > LargestSide)
        return;
    if (camera.set(cv::CAP_PROP_CONVERT_RGB, 0))
        capture.mjpeg =
            std::make_unique<MjpegDecoder>(static_cast<int>(width), static_cast<int>(height));
}

// A frame as OpenCV hands it out undecoded: its bytes in one row of single-byte samples, or in
// one column (how OpenCV lays them out differs between its versions).
bool IsUndecoded(const cv::Mat &picture)
{
    return picture.type() == CV_8UC1 && (picture.rows == 1 || picture.cols == 1) &&
           picture.isContinuous();
}

// Whether a frame waits in the camera's queue, looking without waiting. A device that reports an
// error has either gone away (unplugged, it then answers nothing: the capture is marked gone) or
// is not streaming, since its stream did not start or was stopped by a fault: the stream is
// started again later.
bool FrameReady(Capture &capture)
{
    pollfd look{capture.device, POLLIN, 0};
    if (poll(&look, 1, 0) != 1)
        return false;
    if (look.revents & POLLNVAL) {
        capture.gone = true;
        return false;
    }
    if (look.revents & (POLLERR | POLLHUP)) {
        if (!DevicePresent(capture.device)) {
            capture.gone = true;
        } else {
            capture.streaming = false;
            ++capture.startsRefused;
            capture.nextStart = Clock::now() + StartDelay(capture.startsRefused);
        }
        return false;
    }
    return (look.revents & POLLIN) != 0;
}

// Starts the stream; returns whether a frame was taken on the way. The first grab starts it;
// with the select timeout at 0 it does not wait for the first frame either. OpenCV starts a
// stream only once: after a start the device turned down, some of its buffers may be queued
// already, and queueing them again fails. Setting the frame size it has makes OpenCV give its
// buffers back and set them up anew, so that its next grab starts the stream from the beginning.
bool StartStream(Capture &capture)
{
    cv::VideoCapture &camera = capture.camera;
    if (capture.startsRefused > 0) {
        const double width = camera.get(cv::CAP_PROP_FRAME_WIDTH);
        const double height = camera.get(cv::CAP_PROP_FRAME_HEIGHT);
        camera.set(cv::CAP_PROP_FRAME_WIDTH, width);
        camera.set(cv::CAP_PROP_FRAME_HEIGHT, height);
        if (capture.mjpeg)
            camera.set(cv::CAP_PROP_CONVERT_RGB, 0);
    }
    capture.streaming = true;
    capture.lastStart = Clock::now();
    return camera.grab();
}

// Opens the camera the capture was made for; false where it is not there or cannot be opened
// now. A camera that is not there is no error; memory that ran out is: throws std::runtime_error,
// having let go of a camera whose buffers took the last of it, or leaving it to the capture's
// release.
bool Open(Capture &capture)
{
    const std::vector<int> before = OpenDescriptors();
    bool opened = false;
    try {
        opened = capture.camera.open(capture.selector % 100, BackEnd(capture.selector));
    } catch (const cv::Exception &) {
    }
    constexpr const char *NoMemoryToOpen = "Not enough memory to open the camera";
    if (!opened) {
        if (ReleaseAbandonedDevice(before))
            throw std::runtime_error(NoMemoryToOpen);
        return false;
    }
    try {
        TakeMjpegUndecoded(capture);
    } catch (const std::bad_alloc &) {
        throw std::runtime_error(NoMemoryToOpen);
    } catch (const cv::Exception &) {
    }
    if (!memory::HeadroomLeft())
        throw std::runtime_error(NoMemoryToOpen);
    capture.device = NewCaptureDevice(before);
    return true;
}

// Opens the camera that went, once it is back and can be opened: tried when its node changes, and
// otherwise after a wait that grows with each try, so a camera that stays away, or is back but
// cannot be opened yet, costs next to nothing. Nothing is said of a try that fails, memory running
// out included: the capture keeps the camera's place and tries again later. True once it is open.
bool TakeUpAgain(Capture &capture)
{
    // The watch is read every few ticks, not at each: a read is a system call, a tenth of what an
    // idle tick costs, and a node that changed is opened soon enough a few ticks later.
    constexpr auto LookEvery = std::chrono::milliseconds(50);
    const Clock::time_point now = Clock::now();
    bool nodeChanged = false;
    if (now >= capture.nextLook) {
        capture.nextLook = now + LookEvery;
        nodeChanged = capture.nodeWatch.NodeChanged();
    }
    if (!nodeChanged && now < capture.nextOpen)
        return false;
    capture.mjpeg.reset();
    bool opened = false;
    try {
        opened = Open(capture);
    } catch (const std::runtime_error &) {
        capture.device = -1;
        capture.camera.release();
        capture.mjpeg.reset();
    }
    if (!opened) {
        capture.nextOpen = now + OpenDelay(++capture.opensRefused);
        return false;
    }
    capture.nodeWatch.Stop();
    capture.gone = false;
    capture.streaming = false;
    capture.startsRefused = 0;
    capture.nextStart = {};
    return true;
}

} // namespace

Capture *CreateCameraCapture(int selector)
{
    auto capture = std::make_unique<Capture>();
    capture->selector = selector;
    if (!Open(*capture))
        return nullptr;
    return capture.release();
}

double GetCaptureProperty(Capture *capture, int property)
{
    try {
        return capture->camera.get(property);
    } catch (const cv::Exception &) {
        return 0;
    }
}

Frame *QueryFrame(Capture *capture)
{
    if (capture->gone && !TakeUpAgain(*capture))
        return nullptr;
    cv::VideoCapture &camera = capture->camera;
    cv::Mat &picture = capture->picture;
    try {
        bool holding = false;
        if (capture->device < 0) {
            holding = camera.grab();
        } else if (!capture->streaming) {
            if (Clock::now() < capture->nextStart)
                return nullptr;
            holding = StartStream(*capture);
        }
        // The camera queues frames oldest first. Each grab takes the next one off the queue and
        // hands the one before back to the driver unconverted, so frames skipped to show the
        // newest cost a look and two ioctls, and no copy. A grab that finds nothing, or fails
        // (an interrupted or failed request, tried again next tick), forgets the frame before
        // it, so a grab is only tried where a frame is ready, and none after one that failed.
        for (int taken = 0; capture->device >= 0 && taken < MostFramesTaken && FrameReady(*capture);
             ++taken) {
            holding = camera.grab();
            if (!holding)
                break;
        }
        const bool taken = holding && camera.retrieve(picture) && !picture.empty();
        // A frame taken off the queue as the device went is still shown, and the device is let
        // go in the same query.
        if (capture->gone)
            LetGo(*capture);
        if (!taken)
            return nullptr;
        // One frame is no sign of a working stream: a camera whose queue breaks after the first
        // buffer of every stream would otherwise be started anew at the shortest wait each time.
        if (capture->startsRefused > 0 && Clock::now() - capture->lastStart >= StreamHeld)
            capture->startsRefused = 0;
        // A frame that does not decode whole is not shown, as though none had come: the camera
        // is still there and streaming.
        if (capture->mjpeg && IsUndecoded(picture)) {
            MjpegDecoder &decoder = *capture->mjpeg;
            if (!decoder.Decode(picture.data, picture.total()))
                return nullptr;
            capture->frame = Frame{decoder.Width(),
                                   decoder.Height(),
                                   8,
                                   3,
                                   decoder.RowBytes(),
                                   reinterpret_cast<char *>(decoder.Picture())};
            return &capture->frame;
        }
    } catch (const cv::Exception &error) {
        if (capture->gone)
            LetGo(*capture);
        // Memory running out is no fault of the camera, and the user is told of it.
        if (error.code == cv::Error::StsNoMem)
            throw std::runtime_error("Not enough memory for the camera's picture: " + error.err);
        return nullptr;
    }
    capture->frame = Frame{picture.cols,
                           picture.rows,
                           static_cast<int>(picture.elemSize1() * 8),
                           picture.channels(),
                           static_cast<int>(picture.step[0]),
                           reinterpret_cast<char *>(picture.data)};
    return &capture->frame;
}

void ReleaseCapture(Capture **capture)
{
    delete *capture; // cv::VideoCapture closes the camera as it goes
    *capture = nullptr;
}

void PrepareCamera() {}

} // namespace camera
