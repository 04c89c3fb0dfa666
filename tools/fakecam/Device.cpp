#include "Device.h"

#include "ChaosDraws.h"
#include "FaultRules.h"
#include "NodeNumbers.h"
#include "RealCalls.h"
#include "Sensor.h"
#include "Settings.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <iterator>
#include <new>
#include <string>
#include <utility>

namespace fakecam {

std::mutex g_mutex;

namespace {

constexpr int kMaxDevices = 4;

// The devices, made at the first call and never destroyed. A program may end with a device still
// open, and the static destructors that exit() runs are not the last calls into the library: the
// library's own destructors unmap memory through its munmap, the libraries finalised after it
// close and unmap, and the program's other threads go on reading frames until the process is
// gone. Destroyed, a device would still be found by its descriptor, with its pictures unmapped.
// What the devices hold, the kernel takes back with the process.
std::array<Device, kMaxDevices> &Devices()
{
    static auto *const devices = new std::array<Device, kMaxDevices>();
    return *devices;
}

uint64_t g_chaosOpenTries = 0; // opens of /dev/video2 asked for, EBUSY ones among them
uint64_t g_chaosOpens = 0;     // opens that got a device
uint64_t g_chaosCalls = 0;     // ioctls on the device, of any kind
int64_t g_replugAt = 0;        // in chaos mode, when an unplugged camera comes back
bool g_pluggedBack = false;    // whether the camera has been unplugged and plugged back in

// One O_APPEND write per line, to the log opened with the device: nothing is buffered if the
// process is killed, and a line costs one system call.
void LogLine(int logFd, const char *fmt, va_list ap)
{
    if (logFd < 0)
        return;
    char line[64];
    int n = std::clamp(vsnprintf(line, sizeof line - 1, fmt, ap), 0, int(sizeof line) - 2);
    line[n++] = '\n';
    ssize_t ignored = write(logFd, line, size_t(n));
    (void)ignored;
}

// Closes a descriptor with the C library's own close, where it is one: the interposed close takes
// the device lock.
void RealClose(int fd)
{
    static auto realClose = Real<int (*)(int)>("close");
    if (fd >= 0)
        realClose(fd);
}

// The 8-byte counter in the file at this path, shared with whoever else maps it; null where the
// path is empty.
uint64_t *MapCounter(const std::string &path)
{
    if (path.empty())
        return nullptr;
    static auto realOpen = Real<int (*)(const char *, int, ...)>("open");
    const int fd = realOpen(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void *m = MAP_FAILED;
    if (fstat(fd, &st) == 0 &&
        (st.st_size >= off_t(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0))
        m = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    RealClose(fd);
    return m == MAP_FAILED ? nullptr : static_cast<uint64_t *>(m);
}

// The number N of a path /dev/videoN, given one that starts so, or -1 where N is no number.
int NodeNumberOf(const char *path)
{
    const char *digits = path + strlen("/dev/video");
    const size_t length = strlen(digits);
    if (length == 0 || length > 3 || strspn(digits, "0123456789") != length ||
        (digits[0] == '0' && length > 1))
        return -1;
    return atoi(digits);
}

// Whether the unplugged camera is back, and if so since when (CLOCK_MONOTONIC, ns): in chaos
// mode since the moment drawn; otherwise since the replug file is first seen there. It is looked
// for at every open, and before every close or unmapping that could let go of the unplugged
// camera, so that the program letting go and the replug keep their order. (The file's time would
// not do: file systems stamp it from a clock that lags by up to a scheduler tick, and a program
// lets go of a camera quicker.)
bool ReplugDue(const Settings &s, int64_t *at)
{
    *at = s.chaos ? g_replugAt : NowNs();
    return s.chaos ? *at <= NowNs()
                   : !s.replugFile.empty() && access(s.replugFile.c_str(), F_OK) == 0;
}

// The error opening the camera fails with while a file named by the settings exists (see
// FAKECAM_BUSY_FILE, FAKECAM_UNREADABLE_FILE), or 0.
int RefusalWhileFileExists(const Settings &s)
{
    if (!s.unreadableFile.empty() && access(s.unreadableFile.c_str(), F_OK) == 0)
        return EACCES;
    if (!s.busyFile.empty() && access(s.busyFile.c_str(), F_OK) == 0)
        return EBUSY;
    return 0;
}

// Plugs the unplugged camera back in where its replug is due, and says under which number; true
// if the camera is plugged in now.
bool PlugBackIfDue(const Settings &s)
{
    int64_t at = 0;
    if (RegisteredNumber() >= 0)
        return true;
    if (!ReplugDue(s, &at))
        return false;
    if (const int number = Register(at); number >= 0) {
        g_pluggedBack = true;
        const int logFd = OpenLog(s.log);
        LogTo(logFd, "replug video%d", number);
        if (s.chaos)
            LogTo(logFd, "chaos replug");
        RealClose(logFd);
    }
    return true;
}

// As next_fault, and the fault goes into the log.
int InjectedFault(Call call, int logFd, bool *forGood = nullptr)
{
    const int err = NextFault(call, forGood);
    if (err)
        LogTo(logFd, "fault %s %s", kCallNames[call], ErrorName(err));
    return err;
}

// Pulling the cable unplugs every descriptor of the camera at once.
void Unplug(Device &d)
{
    for (Device &other : Devices())
        if (other.fd >= 0 && other.number == d.number) {
            other.unplugged = true;
            other.streaming = false;
        }
    LogEvent(d, "unplug");
    Unregister(d.log);
    if (d.chaos) {
        const int64_t ms = Between(kDrawReplugDelay, d.openIndex, 200, 10000);
        g_replugAt = NowNs() + ms * 1000000;
        LogEvent(d, "chaos unplug %lld ms", (long long)ms);
    }
}

// The unplug lands when the program next waits for or takes a frame, not right after the last
// one: OpenCV re-queues each buffer straight after dequeuing it, and a cable pulled between
// frames lets that succeed.
void UnplugIfDue(Device &d)
{
    if (!d.unplugged && d.streaming && d.unplugAfter >= 0 &&
        d.framesDequeued >= unsigned(d.unplugAfter))
        Unplug(d);
}

void ReleaseBuffers(Device &d)
{
    if (d.mapping)
        munmap(d.mapping, d.mappingSize);
    d.mapping = nullptr;
    d.mappingSize = 0;
    d.bufferCount = 0;
    d.empty = {};
    d.filled = {};
    std::fill(std::begin(d.queued), std::end(d.queued), false);
}

// In chaos mode each open draws the camera's mode and its lasting faults.
void DrawChaosMode(Device &d, int &width, int &height, uint32_t &fourcc, long &fps)
{
    // Mostly MJPEG, as cheap webcams send at any size worth having.
    const uint64_t open = g_chaosOpens;
    const Size size = ChaosSize(open);
    width = size.width;
    height = size.height;
    constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_MJPEG,
                                     V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24};
    fourcc = kFormats[Between(kDrawFormat, open, 0, int64_t(std::size(kFormats)) - 1)];
    // The first round of sizes meets the largest in the format that takes the most memory, so
    // that a reader's first minute holds the most the camera can make it hold.
    if (open < kChaosSizeCount && size.width == kChaosSizes[kChaosSizeCount - 1].width)
        fourcc = V4L2_PIX_FMT_BGR24;
    constexpr long kRates[] = {5, 10, 15, 30, 60};
    fps = kRates[Between(kDrawFps, open, 0, int64_t(std::size(kRates)) - 1)];
    d.chaos = true;
    d.openIndex = open;
    d.noSpaceForGood = OneIn(kDrawNoSpaceForGood, open, 5);
    if (OneIn(kDrawBroken, open, 3))
        d.brokenAfter = long(Between(kDrawBrokenAfter, open, 0, 60));
    else
        d.brokenEachStart = OneIn(kDrawBrokenEachStart, open, 4);
}

// Sets the device up as the settings (or chaos) say; false if the fault rules do not parse.
bool SetUp(Device &d, const Settings &s)
{
    int width = g_pluggedBack && s.replugWidth > 0 ? s.replugWidth : s.width;
    int height = g_pluggedBack && s.replugWidth > 0 ? s.replugHeight : s.height;
    uint32_t fourcc = s.format->fourcc;
    long fps = s.fps;
    if (s.chaos)
        DrawChaosMode(d, width, height, fourcc, fps);
    d.format = &PixelFormatOf(fourcc);
    d.pix = v4l2_pix_format{};
    d.pix.width = unsigned(width);
    d.pix.height = unsigned(height);
    d.pix.pixelformat = fourcc;
    d.pix.field = V4L2_FIELD_NONE;
    d.rowBytes = d.format->DrawnRowBytes(width);
    const int padding = d.format->layout == Layout::Packed ? s.padding : 0;
    d.pix.bytesperline = d.format->LineBytes(width, padding);
    d.pix.sizeimage = d.format->ImageSize(width, height, padding);
    d.pix.colorspace = V4L2_COLORSPACE_SRGB;
    d.fps = unsigned(fps);
    d.periodNs = 1000000000 / fps;
    d.stall = s.stall;
    d.stamp = s.stamp;
    d.unplugAfter = s.unplugAfter;
    if (d.chaos && OneIn(kDrawUnplug, d.openIndex, 2))
        d.unplugAfter = long(Between(kDrawUnplugAfter, d.openIndex, 0, 60));
    d.cached = s.cached;
    return ReadFaultRules();
}

void DescribeBuffer(const Device &d, int index, v4l2_buffer *b)
{
    *b = v4l2_buffer{};
    b->index = uint32_t(index);
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    b->field = V4L2_FIELD_NONE;
    b->length = d.pix.sizeimage;
    b->m.offset = uint32_t(size_t(index) * d.bufferStride);
    b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
               (d.filled.Holds(index) ? V4L2_BUF_FLAG_DONE
                : d.queued[index]     ? V4L2_BUF_FLAG_QUEUED
                                      : 0);
}

int RequestBuffers(Device &d, v4l2_requestbuffers *req)
{
    if (req->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req->memory != V4L2_MEMORY_MMAP)
        return EINVAL;
    if (d.streaming)
        return EBUSY;
    ReleaseBuffers(d);
    req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    if (req->count == 0)
        return 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    d.bufferCount = int(std::clamp<uint32_t>(req->count, 2, kMaxBuffers));
    d.bufferStride = (d.pix.sizeimage + page - 1) / page * page;
    d.mappingSize = d.bufferStride * size_t(d.bufferCount);
    // Never shrink the memfd: the program may still have old buffers mapped, and truncating under
    // them would SIGBUS it.
    struct stat st;
    if (fstat(d.fd, &st) != 0 ||
        (size_t(st.st_size) < d.mappingSize && ftruncate(d.fd, off_t(d.mappingSize)) != 0))
        return ENOMEM;
    void *m = mmap(nullptr, d.mappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, 0);
    if (m == MAP_FAILED) {
        d.bufferCount = 0;
        return ENOMEM;
    }
    d.mapping = static_cast<unsigned char *>(m);
    std::fill(std::begin(d.drawn), std::end(d.drawn), -1);
    // The pictures drawn once live in the program's address space, where a driver's would not:
    // when it runs short, the request fails as a driver's does, rather than the program.
    if (d.still.empty()) {
        try {
            DrawStillPictures(d);
        } catch (const std::bad_alloc &) {
            d.still = {};
            d.band = {};
            d.whole = {};
            d.jpeg.reset();
            ReleaseBuffers(d);
            return ENOMEM;
        }
    }
    req->count = uint32_t(d.bufferCount);
    return 0;
}

int QueueBuffer(Device &d, v4l2_buffer *b)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
        b->index >= uint32_t(d.bufferCount) || d.queued[b->index])
        return EINVAL;
    d.queued[b->index] = true;
    d.empty.Push(int(b->index));
    DescribeBuffer(d, int(b->index), b);
    return 0;
}

// The faults of a frame in chaos mode, one in five (one in 25 uncompressed); damage to the data
// only where it is compressed. A frame may also start a stall of the sensor, of a tenth of a second
// to 20 s.
FrameFaults ChaosFrame(Device &d, unsigned frame)
{
    const uint64_t count = d.openIndex << 32 | frame;
    FrameFaults f;
    const uint64_t roll = DrawNumber(kDrawFrame, count) % 1000;
    if (d.format->layout == Layout::Compressed) {
        f.damaged = roll < 40;
        f.truncated = roll >= 40 && roll < 80;
        f.empty = roll >= 80 && roll < 110;
        f.garbage = roll >= 150 && roll < 165;
        f.oversized = roll >= 165 && roll < 180;
        f.stray = roll >= 180 && roll < 200;
    }
    f.errorFlag = roll >= 110 && roll < 150;
    for (const auto &[happened, name] : {std::pair{f.damaged, "damaged"},
                                         {f.truncated, "truncated"},
                                         {f.empty, "empty"},
                                         {f.errorFlag, "error-flag"},
                                         {f.garbage, "garbage"},
                                         {f.oversized, "oversized"},
                                         {f.stray, "stray"}})
        if (happened)
            LogEvent(d, "chaos %s", name);
    if (OneIn(kDrawStall, count, 75)) {
        // Spread evenly over the orders of magnitude: as many short stalls as long ones.
        const double fraction = double(DrawNumber(kDrawStallLength, count) % 10000) / 10000;
        const auto ms = int64_t(100 * std::pow(200.0, fraction));
        d.stallUntil = NowNs() + ms * 1000000;
        LogEvent(d, "chaos stall %lld ms", (long long)ms);
    }
    return f;
}

int DequeueBuffer(Device &d, v4l2_buffer *b)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !d.streaming)
        return EINVAL;
    int64_t unused = kForever;
    if (!(DeviceEvents(d, NowNs(), &unused) & POLLIN))
        return EAGAIN;
    if (d.brokenAfter >= 0 && d.framesDequeued >= unsigned(d.brokenAfter) && !d.broken) {
        // The camera's firmware has hung: no frame comes out of it again until it is opened anew.
        d.broken = true;
        d.queueError = POLLERR;
        LogEvent(d, d.brokenEachStart ? "chaos EIO-after-each-start" : "chaos EIO-for-good");
        return EIO;
    }
    const int index = d.filled.Pop();
    d.queued[index] = false;
    const unsigned frame = d.frameIn[index];
    FrameFaults faults;
    if (d.chaos) {
        faults = ChaosFrame(d, frame);
    } else {
        faults = FaultsOfFrame(frame);
    }
    Render(d, index, faults);
    DescribeBuffer(d, index, b);
    b->flags |= V4L2_BUF_FLAG_DONE;
    if (faults.errorFlag)
        b->flags |= V4L2_BUF_FLAG_ERROR;
    b->bytesused = uint32_t(d.bytesUsed[index]);
    b->sequence = d.frameIn[index];
    b->timestamp.tv_sec = d.capturedAt[index] / 1000000000;
    b->timestamp.tv_usec = (d.capturedAt[index] % 1000000000) / 1000;
    LogEvent(d, "frame %u", d.frameIn[index]);
    ++d.framesDequeued;
    if (d.frameCount)
        __atomic_add_fetch(d.frameCount, 1, __ATOMIC_RELAXED);
    return 0;
}

int SetStreaming(Device &d, const int *type, bool on)
{
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    if (on && d.bufferCount == 0)
        return EINVAL;
    if (on == d.streaming)
        return 0;
    d.streaming = on;
    if (on) {
        d.nextFrameDue = NowNs() + d.periodNs; // the sensor needs a frame time first
        if (d.shutter)                         // pictures asked for while it was off are not taken
            d.picturesTaken = __atomic_load_n(d.shutter, __ATOMIC_ACQUIRE);
        StreamStarted();
        if (d.brokenEachStart) { // the firmware hangs after the first frame of every stream
            d.broken = false;
            d.brokenAfter = long(d.framesDequeued) + 1;
        }
        if (d.broken)
            d.queueError = POLLERR;
        LogEvent(d, "streamon");
    } else {
        // Stopping hands every buffer back to the program and clears an error, as vb2 does.
        d.queueError = 0;
        d.empty = {};
        d.filled = {};
        std::fill(std::begin(d.queued), std::end(d.queued), false);
        LogEvent(d, "streamoff");
    }
    return 0;
}

// A fault drawn for an ioctl in chaos mode, or 0: any ioctl may be interrupted or asked again,
// a dequeue may fail once, a stream start may find no bandwidth left on the bus (once, or at
// every start while the device is open).
int ChaosFault(Device &d, Call call)
{
    const uint64_t count = g_chaosCalls++;
    const char *name = call == kCallKinds ? "other" : kCallNames[call];
    switch (DrawNumber(kDrawInterrupt, count) % 250) {
    case 0:
        LogEvent(d, "chaos EINTR %s", name);
        return EINTR;
    case 1:
        LogEvent(d, "chaos EAGAIN %s", name);
        return EAGAIN;
    }
    if (call == kDqbuf && d.streaming && OneIn(kDrawIoOnce, count, 100)) {
        LogEvent(d, "chaos EIO-once");
        return EIO;
    }
    if (call == kStreamon && !d.streaming) {
        if (d.noSpaceForGood) {
            if (!std::exchange(d.noSpaceLogged, true))
                LogEvent(d, "chaos ENOSPC-for-good");
            return ENOSPC;
        }
        if (OneIn(kDrawNoSpace, count, 5)) {
            LogEvent(d, "chaos ENOSPC-once");
            return ENOSPC;
        }
    }
    return 0;
}

int ServeIoctl(Device &d, unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        *cap = v4l2_capability{};
        snprintf(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "fakecam");
        snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "Fake Camera");
        snprintf(reinterpret_cast<char *>(cap->bus_info), sizeof cap->bus_info, "platform:fakecam");
        cap->version = (6u << 16) | (1u << 8);
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto *f = static_cast<v4l2_fmtdesc *>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index != 0)
            return EINVAL;
        const uint32_t index = f->index, type = f->type;
        *f = v4l2_fmtdesc{};
        f->index = index;
        f->type = type;
        f->pixelformat = d.pix.pixelformat;
        f->flags = d.format->layout == Layout::Compressed ? V4L2_FMT_FLAG_COMPRESSED : 0;
        snprintf(reinterpret_cast<char *>(f->description), sizeof f->description, "%s",
                 d.format->description);
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        // A fixed-mode sensor: whatever is asked for, this is what it does.
        auto *f = static_cast<v4l2_format *>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        if (request == VIDIOC_S_FMT && d.bufferCount > 0)
            return EBUSY;
        f->fmt.pix = d.pix;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *s = static_cast<v4l2_frmsizeenum *>(arg);
        if (s->index != 0 || s->pixel_format != d.pix.pixelformat)
            return EINVAL;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = d.pix.width;
        s->discrete.height = d.pix.height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *i = static_cast<v4l2_frmivalenum *>(arg);
        if (i->index != 0 || i->pixel_format != d.pix.pixelformat || i->width != d.pix.width ||
            i->height != d.pix.height)
            return EINVAL;
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete = v4l2_fract{1, d.fps};
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto *p = static_cast<v4l2_streamparm *>(arg);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        p->parm.capture = v4l2_captureparm{};
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = v4l2_fract{1, d.fps};
        p->parm.capture.readbuffers = kMaxBuffers;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto *in = static_cast<v4l2_input *>(arg);
        if (in->index != 0)
            return EINVAL;
        *in = v4l2_input{};
        snprintf(reinterpret_cast<char *>(in->name), sizeof in->name, "Camera 0");
        in->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int *>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        return *static_cast<int *>(arg) == 0 ? 0 : EINVAL;
    case VIDIOC_REQBUFS:
        return RequestBuffers(d, static_cast<v4l2_requestbuffers *>(arg));
    case VIDIOC_QUERYBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= uint32_t(d.bufferCount))
            return EINVAL;
        DescribeBuffer(d, int(b->index), b);
        return 0;
    }
    case VIDIOC_QBUF:
        return QueueBuffer(d, static_cast<v4l2_buffer *>(arg));
    case VIDIOC_DQBUF:
        return DequeueBuffer(d, static_cast<v4l2_buffer *>(arg));
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        return SetStreaming(d, static_cast<const int *>(arg), request == VIDIOC_STREAMON);
    case VIDIOC_QUERYCTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
        return EINVAL; // the sensor has no controls
    default:
        return ENOTTY; // what the V4L2 core answers for an ioctl a driver lacks
    }
}

} // namespace

// An ioctl as the program makes it: on an unplugged device, or with a fault injected, it fails
// before it is served. A failed call changes nothing, but a dequeue that fails with EIO or ENODEV
// for good puts the queue in its error state, which poll reports. A blocking dequeue waits inside
// one call: only its first try may fail so.
int HandleIoctl(Device &d, unsigned long request, void *arg, bool firstTry)
{
    if (request == VIDIOC_DQBUF)
        UnplugIfDue(d);
    if (d.unplugged) {
        LogEvent(d, "asked after unplug");
        return ENODEV;
    }
    const Call call = CallKind(request);
    if (d.chaos && firstTry)
        if (const int err = ChaosFault(d, call))
            return err;
    bool forGood = false;
    if (const int err =
            call == kCallKinds || !firstTry ? 0 : InjectedFault(call, d.logFd, &forGood)) {
        if (call == kDqbuf && forGood && d.streaming && (err == EIO || err == ENODEV))
            d.queueError = short(POLLERR | (err == ENODEV ? POLLHUP : 0));
        return err;
    }
    const int err = ServeIoctl(d, request, arg);
    if (err == 0 && call != kCallKinds)
        CallSucceeded(call);
    return err;
}

int BlockingDequeue(int fd, void *arg)
{
    // Only reached for descriptors opened without O_NONBLOCK.
    for (;;) {
        int64_t wake = kForever;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Device *d = FindDevice(fd);
            if (!d)
                return EBADF;
            int err = HandleIoctl(*d, VIDIOC_DQBUF, arg, false);
            if (err != EAGAIN)
                return err;
            DeviceEvents(*d, NowNs(), &wake);
        }
        int64_t wait = wake == kForever ? 10000000 : std::max<int64_t>(wake - NowNs(), 0);
        timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        nanosleep(&ts, nullptr);
    }
}

short DeviceEvents(Device &d, int64_t now, int64_t *wake)
{
    UnplugIfDue(d);
    if (d.unplugged) {
        LogEvent(d, "asked after unplug");
        return POLLERR | POLLHUP | POLLPRI;
    }
    if (!d.streaming)
        return POLLERR;
    if (d.queueError)
        return d.queueError;
    Advance(d, now);
    if (d.filled.length > 0)
        return POLLIN | POLLRDNORM;
    if (!d.stall && !d.shutter && d.empty.length > 0)
        *wake = std::min(*wake, d.nextFrameDue);
    return 0;
}

int OpenLog(const std::string &path)
{
    if (path.empty())
        return -1;
    static auto realOpen = Real<int (*)(const char *, int, ...)>("open");
    return realOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void LogTo(int logFd, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogLine(logFd, fmt, ap);
    va_end(ap);
}

void LogEvent(const Device &d, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogLine(d.logFd, fmt, ap);
    va_end(ap);
}

Device *FindDevice(int fd)
{
    if (fd < 0)
        return nullptr;
    for (Device &d : Devices())
        if (d.fd == fd)
            return &d;
    return nullptr;
}

bool AnyDeviceIn(int nfds, const fd_set *rd, const fd_set *wr, const fd_set *ex)
{
    bool any = false;
    for (const Device &d : Devices())
        any |= d.fd >= 0 && d.fd < nfds &&
               ((rd && FD_ISSET(d.fd, rd)) || (wr && FD_ISSET(d.fd, wr)) ||
                (ex && FD_ISSET(d.fd, ex)));
    return any;
}

int OpenDevice(const char *path, int flags)
{
    if (!path || strncmp(path, "/dev/video", 10) != 0)
        return kNotOurs;
    auto fail = [](int err) {
        errno = err;
        return -1;
    };
    const int number = NodeNumberOf(path);
    const Settings settings = ReadSettings();
    if (number < 0 || settings.absent)
        return fail(ENOENT);

    std::lock_guard<std::mutex> lock(g_mutex);
    UseSchedule(settings.schedule);
    if (!PlugBackIfDue(settings) || number != RegisteredNumber())
        return fail(ENOENT);
    std::array<Device, kMaxDevices> &devices = Devices();
    const auto slot =
        std::find_if(devices.begin(), devices.end(), [](const Device &d) { return d.fd < 0; });
    if (slot == devices.end())
        return fail(EBUSY);
    Device fresh;
    if (!settings.valid || !SetUp(fresh, settings))
        return fail(EINVAL);
    const bool busy = settings.chaos && OneIn(kDrawBusy, g_chaosOpenTries++, 3);
    const int refusal = busy ? EBUSY : RefusalWhileFileExists(settings);
    if (const int err = refusal ? refusal : NextFault(kOpen, nullptr)) {
        const int logFd = OpenLog(settings.log);
        if (busy)
            LogTo(logFd, "chaos EBUSY");
        LogTo(logFd, "fault OPEN %s", ErrorName(err));
        RealClose(logFd);
        return fail(err);
    }
    const std::string name = "fakecam-video" + std::to_string(number);
    int fd = memfd_create(name.c_str(), (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    struct stat file;
    if (fd < 0 || fstat(fd, &file) != 0) {
        const int err = errno;
        if (fd >= 0)
            RealClose(fd);
        return fail(err);
    }
    // The memfd starts O_RDWR; carry O_NONBLOCK over so DQBUF can honour it.
    if (flags & O_NONBLOCK)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    fresh.fd = fd;
    fresh.number = number;
    fresh.fileDevice = file.st_dev;
    fresh.inode = file.st_ino;
    fresh.log = settings.log;
    fresh.logFd = OpenLog(settings.log);
    FileOpened(number, file.st_dev, file.st_ino);
    fresh.frameCount = MapCounter(settings.count);
    fresh.shutter = MapCounter(settings.shutter);
    *slot = std::move(fresh);
    LogEvent(*slot, "open");
    if (slot->chaos) {
        ++g_chaosOpens;
        LogEvent(*slot, "chaos mode %ux%u %s %u", slot->pix.width, slot->pix.height,
                 slot->format->name, slot->fps);
    }
    return fd;
}

void NoticeReplugFile()
{
    const Settings settings = ReadSettings();
    if (!settings.chaos)
        PlugBackIfDue(settings);
}

void CloseDevice(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Device *d = FindDevice(fd)) {
        if (d->unplugged)
            PlugBackIfDue(ReadSettings());
        // Our own mapping goes before the file's mappings are looked at: it is none of the
        // program's. A close that lets go of the unplugged camera says so before its own line,
        // which ends the close, as the kernel frees the device inside the close.
        ReleaseBuffers(*d);
        FileClosed(d->fileDevice, d->inode);
        LogEvent(*d, "close");
        RealClose(d->logFd);
        for (uint64_t *counter : {d->frameCount, d->shutter})
            if (counter)
                munmap(counter, sizeof(uint64_t));
        *d = Device{};
    }
}

} // namespace fakecam
