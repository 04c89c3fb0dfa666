// LD_PRELOAD library that makes /dev/video2 look like a V4L2 capture camera
// with memory-mapped streaming, so OpenCV's V4L2 back end (and anything built
// on it) can be tested on machines without a camera.
//
// The descriptor handed out for /dev/video2 is a memfd: the kernel then does
// mmap, close and fcntl on it for real, and besides open only ioctl, select
// and poll need faking (close just drops our state). Every other /dev/video*
// path looks absent so OpenCV cannot stumble on a real device; everything
// else goes straight to libc.
//
// Environment (read at each open of /dev/video2):
//   FAKECAM_SIZE=WxH           default 640x480 (width must be even)
//   FAKECAM_FORMAT=BGR24|YUYV|MJPEG
//                              default BGR24; MJPEG frames are baseline JPEGs
//                              of the pattern (quality 98, no chroma
//                              subsampling, a restart marker after every row
//                              of 8x8 blocks), bytesused their size
//   FAKECAM_FPS=N              default 30
//   FAKECAM_ABSENT=1           /dev/video2 is absent too
//   FAKECAM_UNPLUG_AFTER=N     unplug once N frames were dequeued
//   FAKECAM_REPLUG_FILE=path   while unplugged, opening works again if path exists
//   FAKECAM_STALL=1            streaming starts but no frame ever arrives
//   FAKECAM_STAMP=1            row 0 also carries each frame's capture time
//                              (see pattern.h), for latency measurements;
//                              the picture is then not the pattern there
//   FAKECAM_COUNT=path         a file whose first 8 bytes count the frames
//                              dequeued, kept up to date in shared memory
//                              at no system call a frame: for measuring
//   FAKECAM_SHUTTER=path       the sensor takes a picture only when told: the
//                              first 8 bytes of the file count the pictures
//                              asked for so far, those asked for while the
//                              stream is off not taken (FPS is then not
//                              followed); each fills a queued buffer, or is
//                              dropped when none is queued, as a due frame is
//   FAKECAM_DAMAGE=N           every Nth MJPEG frame (frames N-1, 2N-1, ...)
//                              has a row of blocks cut short in the middle of
//                              the picture: it decodes, with libjpeg's
//                              "Corrupt JPEG data: premature end of data
//                              segment", as from a webcam on a busy USB hub
//   FAKECAM_TRUNCATE=N         every Nth MJPEG frame ends half way, without
//                              its end-of-image marker
//   FAKECAM_ERROR_FLAG=N       every Nth frame is dequeued with
//                              V4L2_BUF_FLAG_ERROR (its data intact)
//   FAKECAM_GARBAGE=N          every Nth MJPEG frame is bytes that are no JPEG
//   FAKECAM_EMPTY=N            every Nth MJPEG frame has no bytes (bytesused 0)
//   FAKECAM_OVERSIZE=N         every Nth MJPEG frame's header claims 8 rows
//                              more than the stream has
//   FAKECAM_STRAY=N            every Nth MJPEG frame (1: every frame) has 32
//                              zero bytes before its end-of-image marker, as
//                              many webcams send: the picture is whole, and
//                              libjpeg warns of "extraneous bytes"
//   FAKECAM_CACHED=1           an MJPEG buffer's JPEG, once coded whole, is
//                              served again as it is each time the buffer is
//                              filled, frame code and all: frames cost the
//                              camera nothing, for measuring readers
//   FAKECAM_FAULTS=CALL:ERRNO[:COUNT[:AFTER]][,...]
//                              the call fails with that errno, COUNT calls in
//                              a row (default 1, or "forever") after AFTER
//                              calls of its kind succeeded (default 0); calls
//                              are counted for the whole process, across
//                              opens. CALL: OPEN (of /dev/video2), QUERYCAP,
//                              REQBUFS, QUERYBUF, QBUF, DQBUF, STREAMON,
//                              STREAMOFF;
//                              ERRNO: EINTR, EAGAIN, EIO, ENOSPC, EBUSY,
//                              ENODEV. A failed call changes nothing, as a
//                              driver's; but DQBUF failing with EIO or ENODEV
//                              forever puts the queue in its error state, as
//                              vb2 does: poll answers POLLERR (and POLLHUP
//                              for ENODEV) until STREAMOFF. A fifth field,
//                              "stream", counts from each STREAMON instead,
//                              and only the calls that succeeded:
//                              DQBUF:EIO:forever:1:stream is a camera whose
//                              every stream dies after its first frame
//   FAKECAM_LOG=path           one line per event: open, streamon, frame N
//                              (dequeued), streamoff, close, unplug,
//                              "fault CALL ERRNO" for each injected fault,
//                              "asked after unplug" for each poll, select
//                              or ioctl on a device that was unplugged, and
//                              "wait" for each poll or select that sleeps on
//                              the device, nothing being ready
//   FAKECAM_CHAOS=SCHEDULE     a cheap webcam on a bad day: every fault above,
//                              drawn at random from the schedule number instead
//                              of set, each often enough to come many times a
//                              minute (see chaos_draws.h). Each drawn fault is
//                              logged as "chaos KIND [DETAIL]", and each open
//                              draws the camera's mode anew: "chaos mode WxH
//                              FORMAT FPS"; FAKECAM_SIZE, _FORMAT and _FPS are
//                              then not read. Every draw is a function of the
//                              schedule number and of how many calls, opens or
//                              frames of its kind came before, so one number
//                              gives the same faults, whatever the timing
//
// The sensor works as a V4L2 driver does: a frame is due every 1/FPS s from
// STREAMON; each due frame fills the oldest buffer the program has queued and
// waits there, oldest first, until the program dequeues it; a frame that finds
// no queued buffer is dropped. Frames are numbered in the order they fill a
// buffer, so a reader that keeps up sees every number once.
//
// Beside this file: jpeg_strips codes the MJPEG frames, fault_rules reads
// FAKECAM_FAULTS and counts the calls, chaos_draws draws the chaos mode's faults.
#undef _FORTIFY_SOURCE
#include "chaos_draws.h"
#include "fault_rules.h"
#include "jpeg_strips.h"
#include "mapped_bytes.h"
#include "pattern.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

using namespace fakecam;

namespace {

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

constexpr int kMaxBuffers = 8;
constexpr int kMaxDevices = 4;

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long env_long(const char *name, long fallback)
{
    const char *s = getenv(name);
    return s && *s ? strtol(s, nullptr, 10) : fallback;
}

// A first-in, first-out list of buffer indices.
struct BufferList {
    int index[kMaxBuffers] = {};
    int length = 0;

    void push(int i) { index[length++] = i; }
    int pop()
    {
        const int first = index[0];
        std::copy(index + 1, index + length, index);
        --length;
        return first;
    }
};

struct Device {
    int fd = -1;
    int log_fd = -1;                 // FAKECAM_LOG, open while the device is
    uint64_t *frame_count = nullptr; // FAKECAM_COUNT, mapped while the device is open
    uint64_t *shutter = nullptr;     // FAKECAM_SHUTTER, mapped while the device is open
    uint64_t pictures_taken = 0;     // of those the shutter asked for
    bool stall = false;
    bool stamp = false;
    bool unplugged = false;
    long unplug_after = -1;
    v4l2_pix_format pix{};
    size_t row_bytes = 0; // of the pictures drawn once: BGR for MJPEG
    int64_t period_ns = 0;
    unsigned fps = 0;
    // Poll's answer while the queue is in its error state, 0 while it is not.
    short queue_error = 0;

    // Drawn at open in chaos mode: which open this is, whether every stream start fails for
    // want of bandwidth, and after how many frames dequeues start failing for good (-1: never).
    bool chaos = false;
    uint64_t open_index = 0;
    bool no_space_for_good = false, no_space_logged = false;
    long broken_after = -1;
    bool broken = false;     // dequeues fail with EIO until the device is closed
    int64_t stall_until = 0; // the sensor sends nothing before then
    // Drawn at open in chaos mode where broken_after is not: dequeues fail from the second frame
    // of every stream.
    bool broken_each_start = false;

    int buffer_count = 0;
    size_t buffer_stride = 0;
    unsigned char *mapping = nullptr; // our own view of the memfd, to render into
    size_t mapping_size = 0;
    bool queued[kMaxBuffers] = {}; // the driver's: waiting for a frame, or holding one
    BufferList empty;              // queued, waiting for a frame
    BufferList filled;             // holding a frame, waiting to be dequeued
    unsigned frame_in[kMaxBuffers] = {};
    size_t bytes_used[kMaxBuffers] = {};
    // FAKECAM_CACHED: a buffer's JPEG, once coded, is served again as it is; its size.
    bool cached = false;
    size_t cached_size[kMaxBuffers] = {};
    int64_t captured_at[kMaxBuffers] = {};
    // The frame whose picture a buffer's memory holds, or -1 for none yet.
    int64_t drawn[kMaxBuffers] = {};

    // The still picture and the still picture inside the band, in the
    // device's pixel format, drawn once a stream's size is known; a frame is
    // rows of one or the other plus its code.
    MappedBytes still, band;
    std::unique_ptr<StillJpeg> jpeg; // for MJPEG

    bool streaming = false;
    int64_t next_frame_due = 0;
    unsigned frames_filled = 0;
    unsigned frames_dequeued = 0;
};

// One O_APPEND write per line, to the log opened with the device: nothing is
// buffered if the process is killed, and a line costs one system call.
void vlog(int log_fd, const char *fmt, va_list ap)
{
    if (log_fd < 0)
        return;
    char line[64];
    int n = std::clamp(vsnprintf(line, sizeof line - 1, fmt, ap), 0, int(sizeof line) - 2);
    line[n++] = '\n';
    ssize_t ignored = write(log_fd, line, size_t(n));
    (void)ignored;
}

__attribute__((format(printf, 2, 3))) void log_to(int log_fd, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(log_fd, fmt, ap);
    va_end(ap);
}

__attribute__((format(printf, 2, 3))) void log_event(const Device &d, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(d.log_fd, fmt, ap);
    va_end(ap);
}

// The 8-byte counter in the file that the setting names, shared with whoever else maps it; null
// where the setting is not given.
uint64_t *map_counter(const char *setting)
{
    const char *path = getenv(setting);
    if (!path || !*path)
        return nullptr;
    static auto real_open = real<int (*)(const char *, int, ...)>("open");
    static auto real_close = real<int (*)(int)>("close");
    const int fd = real_open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void *m = MAP_FAILED;
    if (fstat(fd, &st) == 0 &&
        (st.st_size >= off_t(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0))
        m = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    real_close(fd);
    return m == MAP_FAILED ? nullptr : static_cast<uint64_t *>(m);
}

int open_log()
{
    const char *path = getenv("FAKECAM_LOG");
    if (!path || !*path)
        return -1;
    static auto real_open = real<int (*)(const char *, int, ...)>("open");
    return real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// As next_fault, and the fault goes into the log.
int injected_fault(Call call, int log_fd, bool *for_good = nullptr)
{
    const int err = next_fault(call, for_good);
    if (err)
        log_to(log_fd, "fault %s %s", kCallNames[call], error_name(err));
    return err;
}

std::mutex g_mutex;
Device g_devices[kMaxDevices];
bool g_unplugged = false; // a device was pulled; opening fails until replugged

bool g_chaos = false;
uint64_t g_chaos_open_tries = 0; // opens of /dev/video2 asked for, EBUSY ones among them
uint64_t g_chaos_opens = 0;      // opens that got a device
uint64_t g_chaos_calls = 0;      // ioctls on the device, of any kind
int64_t g_replug_at = 0;         // in chaos mode, when an unplugged camera comes back
bool g_replugged = false;        // the next open is the first after a replug

Device *find_device(int fd)
{
    if (fd < 0)
        return nullptr;
    for (Device &d : g_devices)
        if (d.fd == fd)
            return &d;
    return nullptr;
}

void unplug(Device &d)
{
    d.unplugged = true;
    d.streaming = false;
    g_unplugged = true;
    log_event(d, "unplug");
    if (d.chaos) {
        const int64_t ms = between(kDrawReplugDelay, d.open_index, 200, 10000);
        g_replug_at = now_ns() + ms * 1000000;
        log_event(d, "chaos unplug %lld ms", (long long)ms);
    }
}

// The unplug lands when the program next waits for or takes a frame, not
// right after the last one: OpenCV re-queues each buffer straight after
// dequeuing it, and a cable pulled between frames lets that succeed.
void unplug_if_due(Device &d)
{
    if (!d.unplugged && d.streaming && d.unplug_after >= 0 &&
        d.frames_dequeued >= unsigned(d.unplug_after))
        unplug(d);
}

void release_buffers(Device &d)
{
    if (d.mapping)
        munmap(d.mapping, d.mapping_size);
    d.mapping = nullptr;
    d.mapping_size = 0;
    d.buffer_count = 0;
    d.empty = {};
    d.filled = {};
    std::fill(std::begin(d.queued), std::end(d.queued), false);
}

bool parse_config(Device &d)
{
    int width = 640, height = 480;
    if (const char *size = getenv("FAKECAM_SIZE"))
        if (sscanf(size, "%dx%d", &width, &height) != 2 || width < 2 || width % 2 || height < 1)
            return false;
    const char *format = getenv("FAKECAM_FORMAT");
    uint32_t pixelformat = V4L2_PIX_FMT_BGR24;
    if (format && strcmp(format, "YUYV") == 0)
        pixelformat = V4L2_PIX_FMT_YUYV;
    else if (format && strcmp(format, "MJPEG") == 0)
        pixelformat = V4L2_PIX_FMT_MJPEG;
    else if (format && strcmp(format, "BGR24") != 0)
        return false;
    long fps = env_long("FAKECAM_FPS", 30);
    if (fps <= 0)
        return false;
    if (g_chaos) {
        // Mostly MJPEG, as cheap webcams send at any size worth having.
        const uint64_t open = g_chaos_opens;
        const Size size = chaos_size(open);
        width = size.width;
        height = size.height;
        constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_MJPEG,
                                         V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24};
        pixelformat = kFormats[between(kDrawFormat, open, 0, int64_t(std::size(kFormats)) - 1)];
        // The first round of sizes meets the largest in the format that takes the most memory,
        // so that a reader's first minute holds the most the camera can make it hold.
        if (open < kChaosSizeCount && size.width == kChaosSizes[kChaosSizeCount - 1].width)
            pixelformat = V4L2_PIX_FMT_BGR24;
        constexpr long kRates[] = {5, 10, 15, 30, 60};
        fps = kRates[between(kDrawFps, open, 0, int64_t(std::size(kRates)) - 1)];
        d.chaos = true;
        d.open_index = open;
        d.no_space_for_good = one_in(kDrawNoSpaceForGood, open, 5);
        if (one_in(kDrawBroken, open, 3))
            d.broken_after = long(between(kDrawBrokenAfter, open, 0, 60));
        else
            d.broken_each_start = one_in(kDrawBrokenEachStart, open, 4);
    }

    d.pix = v4l2_pix_format{};
    d.pix.width = unsigned(width);
    d.pix.height = unsigned(height);
    d.pix.pixelformat = pixelformat;
    d.pix.field = V4L2_FIELD_NONE;
    d.row_bytes = size_t(width) * (pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 3);
    if (pixelformat == V4L2_PIX_FMT_MJPEG) {
        // A compressed format has no lines; the buffers are sized, as a UVC camera's are, for
        // the largest frame it may send.
        d.pix.sizeimage = unsigned(width) * unsigned(height) * 2 + 4096;
    } else {
        d.pix.bytesperline = unsigned(d.row_bytes);
        d.pix.sizeimage = d.pix.bytesperline * unsigned(height);
    }
    d.pix.colorspace = V4L2_COLORSPACE_SRGB;
    d.fps = unsigned(fps);
    d.period_ns = 1000000000 / fps;
    d.stall = env_long("FAKECAM_STALL", 0) != 0;
    d.stamp = env_long("FAKECAM_STAMP", 0) != 0;
    d.unplug_after = env_long("FAKECAM_UNPLUG_AFTER", -1);
    if (d.chaos && one_in(kDrawUnplug, d.open_index, 2))
        d.unplug_after = long(between(kDrawUnplugAfter, d.open_index, 0, 60));
    d.cached = env_long("FAKECAM_CACHED", 0) != 0;
    return read_fault_rules();
}

bool replug_file_exists()
{
    const char *path = getenv("FAKECAM_REPLUG_FILE");
    return path && *path && access(path, F_OK) == 0;
}

constexpr int kNotOurs = -2;

// Returns the fd to hand out, -1 with errno set, or kNotOurs.
int open_video(const char *path, int flags)
{
    if (!path || strncmp(path, "/dev/video", 10) != 0)
        return kNotOurs;
    auto fail = [](int err) {
        errno = err;
        return -1;
    };
    if (strcmp(path, "/dev/video2") != 0 || env_long("FAKECAM_ABSENT", 0) != 0)
        return fail(ENOENT);

    std::lock_guard<std::mutex> lock(g_mutex);
    const char *chaos = getenv("FAKECAM_CHAOS");
    g_chaos = chaos && *chaos;
    use_schedule(g_chaos ? strtoull(chaos, nullptr, 10) : 0);
    if (g_unplugged) {
        if (g_chaos ? now_ns() < g_replug_at : !replug_file_exists())
            return fail(ENOENT);
        g_unplugged = false;
        g_replugged = true;
    }
    Device *slot = std::find_if(std::begin(g_devices), std::end(g_devices),
                                [](const Device &d) { return d.fd < 0; });
    if (slot == std::end(g_devices))
        return fail(EBUSY);
    Device fresh;
    if (!parse_config(fresh))
        return fail(EINVAL);
    const bool busy = g_chaos && one_in(kDrawBusy, g_chaos_open_tries++, 3);
    if (const int err = busy ? EBUSY : next_fault(kOpen, nullptr)) {
        static auto real_close = real<int (*)(int)>("close");
        const int log_fd = open_log();
        if (busy)
            log_to(log_fd, "chaos EBUSY");
        log_to(log_fd, "fault OPEN %s", error_name(err));
        if (log_fd >= 0)
            real_close(log_fd);
        return fail(err);
    }
    int fd = memfd_create("fakecam-video2", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    // The memfd starts O_RDWR; carry O_NONBLOCK over so DQBUF can honour it.
    if (flags & O_NONBLOCK)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    fresh.fd = fd;
    fresh.log_fd = open_log();
    fresh.frame_count = map_counter("FAKECAM_COUNT");
    fresh.shutter = map_counter("FAKECAM_SHUTTER");
    *slot = std::move(fresh);
    log_event(*slot, "open");
    if (slot->chaos) {
        ++g_chaos_opens;
        if (std::exchange(g_replugged, false))
            log_event(*slot, "chaos replug");
        const char *format = slot->pix.pixelformat == V4L2_PIX_FMT_MJPEG  ? "MJPEG"
                             : slot->pix.pixelformat == V4L2_PIX_FMT_YUYV ? "YUYV"
                                                                          : "BGR24";
        log_event(*slot, "chaos mode %ux%u %s %u", slot->pix.width, slot->pix.height, format,
                  slot->fps);
    }
    return fd;
}

// Lets the sensor catch up with the clock: every frame due by now fills the
// oldest queued buffer, or is dropped when none is queued.
void advance(Device &d, int64_t now)
{
    if (!d.streaming || d.stall || d.unplugged)
        return;
    if (d.shutter) {
        for (; d.pictures_taken < __atomic_load_n(d.shutter, __ATOMIC_ACQUIRE); ++d.pictures_taken)
            if (d.empty.length > 0) {
                const int index = d.empty.pop();
                d.frame_in[index] = d.frames_filled++;
                d.captured_at[index] = now;
                d.filled.push(index);
            }
        return;
    }
    // Frames due while the sensor stalls are never made.
    if (d.next_frame_due < d.stall_until)
        d.next_frame_due +=
            (d.stall_until - d.next_frame_due + d.period_ns - 1) / d.period_ns * d.period_ns;
    while (d.next_frame_due <= now) {
        if (d.empty.length == 0) {
            // Nothing to fill: every frame due until now is dropped at once.
            d.next_frame_due += ((now - d.next_frame_due) / d.period_ns + 1) * d.period_ns;
            break;
        }
        const int index = d.empty.pop();
        d.frame_in[index] = d.frames_filled++;
        d.captured_at[index] = d.next_frame_due;
        d.filled.push(index);
        d.next_frame_due += d.period_ns;
    }
}

// What poll would report for the device now; *wake is lowered to when that
// may change on its own.
short device_events(Device &d, int64_t now, int64_t *wake)
{
    unplug_if_due(d);
    if (d.unplugged) {
        log_event(d, "asked after unplug");
        return POLLERR | POLLHUP | POLLPRI;
    }
    if (!d.streaming)
        return POLLERR;
    if (d.queue_error)
        return d.queue_error;
    advance(d, now);
    if (d.filled.length > 0)
        return POLLIN | POLLRDNORM;
    if (!d.stall && !d.shutter && d.empty.length > 0)
        *wake = std::min(*wake, d.next_frame_due);
    return 0;
}

// Pixels in blue, green, red order to the device's format, two at a time for
// YUYV (chroma averaged over the pair, as fakecam_pattern_yuyv_row does).
void encode(const Device &d, const unsigned char *bgr, int pixels, unsigned char *out)
{
    if (d.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
        memcpy(out, bgr, size_t(pixels) * 3);
        return;
    }
    for (int x = 0; x + 1 < pixels; x += 2) {
        int y0, u0, v0, y1, u1, v1;
        fakecam_bgr_to_yuv(bgr + 3 * x, &y0, &u0, &v0);
        fakecam_bgr_to_yuv(bgr + 3 * x + 3, &y1, &u1, &v1);
        out[2 * x + 0] = (unsigned char)y0;
        out[2 * x + 1] = (unsigned char)((u0 + u1 + 1) / 2);
        out[2 * x + 2] = (unsigned char)y1;
        out[2 * x + 3] = (unsigned char)((v0 + v1 + 1) / 2);
    }
}

// Codes the still picture's strips, once a stream; false if libjpeg failed or the picture does
// not fit a buffer.
bool code_still_jpeg(Device &d)
{
    const int w = int(d.pix.width), h = int(d.pix.height);
    auto jpeg = std::make_unique<StillJpeg>();
    if (!jpeg->coder.start(w))
        return false;
    jpeg->bytes = MappedBytes(d.pix.sizeimage);
    jpeg->rows = MappedBytes(d.row_bytes * kStripRows);
    size_t at = 0;
    for (int y = 0; y < h; y += kStripRows) {
        const int rows = std::min(kStripRows, h - y);
        if (!jpeg->coder.code(&d.still[size_t(y) * d.row_bytes], d.row_bytes, rows))
            return false;
        if (y == 0) {
            jpeg->header_size = jpeg->coder.header_size();
            memcpy(&jpeg->bytes[0], jpeg->coder.header(), jpeg->header_size);
            jpeg->bytes[jpeg->coder.height_at()] = (unsigned char)(h >> 8);
            jpeg->bytes[jpeg->coder.height_at() + 1] = (unsigned char)h;
            at = jpeg->header_size;
        }
        // Room is left for the restart markers and the end-of-image marker.
        const size_t size = jpeg->coder.data_size();
        if (at + size + 2 * size_t(h / kStripRows + 2) > jpeg->bytes.size())
            return false;
        jpeg->strip_start.push_back(at);
        memcpy(&jpeg->bytes[at], jpeg->coder.data(), size);
        at += size;
    }
    jpeg->strip_start.push_back(at);
    d.jpeg = std::move(jpeg);
    return true;
}

void draw_still_pictures(Device &d)
{
    const int w = int(d.pix.width), h = int(d.pix.height);
    d.still = MappedBytes(d.row_bytes * size_t(h));
    d.band = MappedBytes(d.row_bytes * size_t(h));
    std::vector<unsigned char> still(size_t(w) * 3), band(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            fakecam_still_bgr(x, y, &still[size_t(x) * 3]);
            for (int c = 0; c < 3; ++c)
                band[size_t(x) * 3 + c] = (unsigned char)(254 - still[size_t(x) * 3 + c]);
        }
        encode(d, still.data(), w, &d.still[size_t(y) * d.row_bytes]);
        encode(d, band.data(), w, &d.band[size_t(y) * d.row_bytes]);
    }
    if (d.pix.pixelformat == V4L2_PIX_FMT_MJPEG && !code_still_jpeg(d))
        throw std::bad_alloc();
}

// Row 0's start, in BGR: the frame code, then the capture time if asked for. Returns its pixels.
int draw_code(const Device &d, int index, unsigned char *bgr)
{
    constexpr int kCodePixels = 2 * FAKECAM_FRAME_CODE_BITS;
    const int pixels =
        std::min(int(d.pix.width), d.stamp ? kCodePixels + 2 * FAKECAM_STAMP_BITS : kCodePixels);
    const uint32_t stamp = uint32_t(d.captured_at[index] / 1000);
    for (int x = 0; x < pixels; ++x) {
        if (x < kCodePixels)
            fakecam_pattern_bgr(d.frame_in[index], int(d.pix.width), int(d.pix.height), x, 0,
                                bgr + 3 * x);
        else
            memset(bgr + 3 * x, ((stamp >> ((x - kCodePixels) / 2)) & 1u) ? 255 : 0, 3);
    }
    return pixels;
}

// Writes the frame's JPEG into the buffer: the still picture's strips, but for those the code and
// the band touch, coded afresh.
void render_jpeg(Device &d, int index, FrameFaults faults)
{
    StillJpeg &jpeg = *d.jpeg;
    unsigned char *out = d.mapping + size_t(index) * d.buffer_stride;
    const bool spoilt = faults.damaged || faults.truncated || faults.empty || faults.garbage ||
                        faults.oversized || faults.stray;
    if (d.cached && d.drawn[index] >= 0 && !spoilt) {
        d.bytes_used[index] = d.cached_size[index];
        return;
    }
    const size_t room = d.pix.sizeimage;
    size_t at = 0;
    auto put = [&](const unsigned char *bytes, size_t size) {
        size = std::min(size, room - at);
        memcpy(out + at, bytes, size);
        at += size;
    };
    put(&jpeg.bytes[0], jpeg.header_size);

    const int h = int(d.pix.height);
    const unsigned frame = d.frame_in[index];
    const int band = fakecam_band_top(frame, h);
    const int strips = int(jpeg.strip_start.size()) - 1;
    for (int s = 0; s < strips; ++s) {
        const int top = s * kStripRows, rows = std::min(kStripRows, h - top);
        const unsigned char *data = &jpeg.bytes[jpeg.strip_start[size_t(s)]];
        size_t size = jpeg.strip_start[size_t(s) + 1] - jpeg.strip_start[size_t(s)];
        if (s == 0 || (band < top + rows && band + FAKECAM_BAND_ROWS > top)) {
            for (int y = top; y < top + rows; ++y)
                memcpy(&jpeg.rows[size_t(y - top) * d.row_bytes],
                       &(fakecam_in_band(frame, h, y) ? d.band : d.still)[size_t(y) * d.row_bytes],
                       d.row_bytes);
            if (s == 0)
                draw_code(d, index, &jpeg.rows[0]);
            if (jpeg.coder.code(&jpeg.rows[0], d.row_bytes, rows)) {
                data = jpeg.coder.data();
                size = jpeg.coder.data_size();
            }
        }
        if (faults.damaged && s == strips / 2) {
            // Cut short, and never inside a marker: the decoder meets the next restart marker
            // before the strip's last block.
            size /= 2;
            while (size > 0 && data[size - 1] == 0xFF)
                --size;
        }
        put(data, size);
        const unsigned char marker[2] = {0xFF,
                                         (unsigned char)(s + 1 < strips ? 0xD0 + s % 8 : 0xD9)};
        put(marker, 2);
    }
    d.bytes_used[index] = spoil_jpeg(out, at, room, jpeg.coder.height_at(), faults);
    // A buffer left whole may be served again as it is.
    const bool whole =
        d.bytes_used[index] == at && !faults.damaged && !faults.garbage && !faults.oversized;
    d.drawn[index] = whole ? frame : -1;
    d.cached_size[index] = at;
}

// Turns the buffer's memory into the picture of its frame, rewriting only the
// rows that differ from the frame it held before: those of both bands and
// row 0, which carries the code.
void render(Device &d, int index, FrameFaults faults)
{
    if (d.jpeg) {
        render_jpeg(d, index, faults);
        return;
    }
    unsigned char *out = d.mapping + size_t(index) * d.buffer_stride;
    const int h = int(d.pix.height);
    const unsigned frame = d.frame_in[index];
    const size_t line = d.row_bytes;
    auto copy_row = [&](int y) {
        const auto &from = fakecam_in_band(frame, h, y) ? d.band : d.still;
        memcpy(out + size_t(y) * line, &from[size_t(y) * line], line);
    };
    if (d.drawn[index] < 0) {
        for (int y = 0; y < h; ++y)
            copy_row(y);
    } else {
        const int was = fakecam_band_top(unsigned(d.drawn[index]), h);
        const int now = fakecam_band_top(frame, h);
        for (int y = was; y < std::min(was + FAKECAM_BAND_ROWS, h); ++y)
            copy_row(y);
        for (int y = now; y < std::min(now + FAKECAM_BAND_ROWS, h); ++y)
            copy_row(y);
    }
    d.drawn[index] = frame;
    d.bytes_used[index] = d.pix.sizeimage;

    unsigned char code[3 * 2 * (FAKECAM_FRAME_CODE_BITS + FAKECAM_STAMP_BITS)];
    encode(d, code, draw_code(d, index, code), out);
}

void describe_buffer(const Device &d, int index, v4l2_buffer *b)
{
    *b = v4l2_buffer{};
    b->index = uint32_t(index);
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    b->field = V4L2_FIELD_NONE;
    b->length = d.pix.sizeimage;
    b->m.offset = uint32_t(size_t(index) * d.buffer_stride);
    const bool filled = std::count(d.filled.index, d.filled.index + d.filled.length, index) > 0;
    b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
               (filled            ? V4L2_BUF_FLAG_DONE
                : d.queued[index] ? V4L2_BUF_FLAG_QUEUED
                                  : 0);
}

int request_buffers(Device &d, v4l2_requestbuffers *req)
{
    if (req->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req->memory != V4L2_MEMORY_MMAP)
        return EINVAL;
    if (d.streaming)
        return EBUSY;
    release_buffers(d);
    req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    if (req->count == 0)
        return 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    d.buffer_count = int(std::clamp<uint32_t>(req->count, 2, kMaxBuffers));
    d.buffer_stride = (d.pix.sizeimage + page - 1) / page * page;
    d.mapping_size = d.buffer_stride * size_t(d.buffer_count);
    // Never shrink the memfd: the program may still have old buffers mapped,
    // and truncating under them would SIGBUS it.
    struct stat st;
    if (fstat(d.fd, &st) != 0 ||
        (size_t(st.st_size) < d.mapping_size && ftruncate(d.fd, off_t(d.mapping_size)) != 0))
        return ENOMEM;
    void *m = mmap(nullptr, d.mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, 0);
    if (m == MAP_FAILED) {
        d.buffer_count = 0;
        return ENOMEM;
    }
    d.mapping = static_cast<unsigned char *>(m);
    std::fill(std::begin(d.drawn), std::end(d.drawn), -1);
    // The pictures drawn once live in the program's address space, where a driver's would not:
    // when it runs short, the request fails as a driver's does, rather than the program.
    if (d.still.empty()) {
        try {
            draw_still_pictures(d);
        } catch (const std::bad_alloc &) {
            d.still = {};
            d.band = {};
            d.jpeg.reset();
            release_buffers(d);
            return ENOMEM;
        }
    }
    req->count = uint32_t(d.buffer_count);
    return 0;
}

int queue_buffer(Device &d, v4l2_buffer *b)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
        b->index >= uint32_t(d.buffer_count) || d.queued[b->index])
        return EINVAL;
    d.queued[b->index] = true;
    d.empty.push(int(b->index));
    describe_buffer(d, int(b->index), b);
    return 0;
}

// The faults of a frame in chaos mode, one in five (one in 25 uncompressed); damage to the data
// only where it is compressed. A frame may also start a stall of the sensor, of a tenth of a second
// to 20 s.
FrameFaults chaos_frame(Device &d, unsigned frame)
{
    const uint64_t count = d.open_index << 32 | frame;
    FrameFaults f;
    const uint64_t roll = draw(kDrawFrame, count) % 1000;
    if (d.pix.pixelformat == V4L2_PIX_FMT_MJPEG) {
        f.damaged = roll < 40;
        f.truncated = roll >= 40 && roll < 80;
        f.empty = roll >= 80 && roll < 110;
        f.garbage = roll >= 150 && roll < 165;
        f.oversized = roll >= 165 && roll < 180;
        f.stray = roll >= 180 && roll < 200;
    }
    f.error_flag = roll >= 110 && roll < 150;
    for (const auto &[happened, name] : {std::pair{f.damaged, "damaged"},
                                         {f.truncated, "truncated"},
                                         {f.empty, "empty"},
                                         {f.error_flag, "error-flag"},
                                         {f.garbage, "garbage"},
                                         {f.oversized, "oversized"},
                                         {f.stray, "stray"}})
        if (happened)
            log_event(d, "chaos %s", name);
    if (one_in(kDrawStall, count, 75)) {
        // Spread evenly over the orders of magnitude: as many short stalls as long ones.
        const double fraction = double(draw(kDrawStallLength, count) % 10000) / 10000;
        const auto ms = int64_t(100 * std::pow(200.0, fraction));
        d.stall_until = now_ns() + ms * 1000000;
        log_event(d, "chaos stall %lld ms", (long long)ms);
    }
    return f;
}

int dequeue_buffer(Device &d, v4l2_buffer *b)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !d.streaming)
        return EINVAL;
    int64_t unused = kForever;
    if (!(device_events(d, now_ns(), &unused) & POLLIN))
        return EAGAIN;
    if (d.broken_after >= 0 && d.frames_dequeued >= unsigned(d.broken_after) && !d.broken) {
        // The camera's firmware has hung: no frame comes out of it again until it is opened anew.
        d.broken = true;
        d.queue_error = POLLERR;
        log_event(d, d.broken_each_start ? "chaos EIO-after-each-start" : "chaos EIO-for-good");
        return EIO;
    }
    const int index = d.filled.pop();
    d.queued[index] = false;
    const unsigned frame = d.frame_in[index];
    FrameFaults faults;
    if (d.chaos) {
        faults = chaos_frame(d, frame);
    } else {
        faults = frame_faults(frame);
    }
    render(d, index, faults);
    describe_buffer(d, index, b);
    b->flags |= V4L2_BUF_FLAG_DONE;
    if (faults.error_flag)
        b->flags |= V4L2_BUF_FLAG_ERROR;
    b->bytesused = uint32_t(d.bytes_used[index]);
    b->sequence = d.frame_in[index];
    b->timestamp.tv_sec = d.captured_at[index] / 1000000000;
    b->timestamp.tv_usec = (d.captured_at[index] % 1000000000) / 1000;
    log_event(d, "frame %u", d.frame_in[index]);
    ++d.frames_dequeued;
    if (d.frame_count)
        __atomic_add_fetch(d.frame_count, 1, __ATOMIC_RELAXED);
    return 0;
}

int set_streaming(Device &d, const int *type, bool on)
{
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    if (on && d.buffer_count == 0)
        return EINVAL;
    if (on == d.streaming)
        return 0;
    d.streaming = on;
    if (on) {
        d.next_frame_due = now_ns() + d.period_ns; // the sensor needs a frame time first
        if (d.shutter) // pictures asked for while it was off are not taken
            d.pictures_taken = __atomic_load_n(d.shutter, __ATOMIC_ACQUIRE);
        stream_started();
        if (d.broken_each_start) { // the firmware hangs after the first frame of every stream
            d.broken = false;
            d.broken_after = long(d.frames_dequeued) + 1;
        }
        if (d.broken)
            d.queue_error = POLLERR;
        log_event(d, "streamon");
    } else {
        // Stopping hands every buffer back to the program and clears an error, as vb2 does.
        d.queue_error = 0;
        d.empty = {};
        d.filled = {};
        std::fill(std::begin(d.queued), std::end(d.queued), false);
        log_event(d, "streamoff");
    }
    return 0;
}

int serve_ioctl(Device &d, unsigned long request, void *arg);

// A fault drawn for an ioctl in chaos mode, or 0: any ioctl may be interrupted or asked again,
// a dequeue may fail once, a stream start may find no bandwidth left on the bus (once, or at
// every start while the device is open).
int chaos_fault(Device &d, Call call)
{
    const uint64_t count = g_chaos_calls++;
    const char *name = call == kCallKinds ? "other" : kCallNames[call];
    switch (draw(kDrawInterrupt, count) % 250) {
    case 0:
        log_event(d, "chaos EINTR %s", name);
        return EINTR;
    case 1:
        log_event(d, "chaos EAGAIN %s", name);
        return EAGAIN;
    }
    if (call == kDqbuf && d.streaming && one_in(kDrawIoOnce, count, 100)) {
        log_event(d, "chaos EIO-once");
        return EIO;
    }
    if (call == kStreamon && !d.streaming) {
        if (d.no_space_for_good) {
            if (!std::exchange(d.no_space_logged, true))
                log_event(d, "chaos ENOSPC-for-good");
            return ENOSPC;
        }
        if (one_in(kDrawNoSpace, count, 5)) {
            log_event(d, "chaos ENOSPC-once");
            return ENOSPC;
        }
    }
    return 0;
}

// An ioctl as the program makes it: on an unplugged device, or with a fault injected, it fails
// before it is served. A failed call changes nothing, but a dequeue that fails with EIO or ENODEV
// for good puts the queue in its error state, which poll reports. A blocking dequeue waits inside
// one call: only its first try may fail so.
int handle_ioctl(Device &d, unsigned long request, void *arg, bool first_try = true)
{
    if (request == VIDIOC_DQBUF)
        unplug_if_due(d);
    if (d.unplugged) {
        log_event(d, "asked after unplug");
        return ENODEV;
    }
    const Call call = call_kind(request);
    if (d.chaos && first_try)
        if (const int err = chaos_fault(d, call))
            return err;
    bool for_good = false;
    if (const int err =
            call == kCallKinds || !first_try ? 0 : injected_fault(call, d.log_fd, &for_good)) {
        if (call == kDqbuf && for_good && d.streaming && (err == EIO || err == ENODEV))
            d.queue_error = short(POLLERR | (err == ENODEV ? POLLHUP : 0));
        return err;
    }
    const int err = serve_ioctl(d, request, arg);
    if (err == 0 && call != kCallKinds)
        call_succeeded(call);
    return err;
}

int serve_ioctl(Device &d, unsigned long request, void *arg)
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
        const char *description = "24-bit BGR 8-8-8";
        if (d.pix.pixelformat == V4L2_PIX_FMT_YUYV)
            description = "YUYV 4:2:2";
        if (d.pix.pixelformat == V4L2_PIX_FMT_MJPEG) {
            description = "Motion-JPEG";
            f->flags = V4L2_FMT_FLAG_COMPRESSED;
        }
        snprintf(reinterpret_cast<char *>(f->description), sizeof f->description, "%s",
                 description);
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        // A fixed-mode sensor: whatever is asked for, this is what it does.
        auto *f = static_cast<v4l2_format *>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        if (request == VIDIOC_S_FMT && d.buffer_count > 0)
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
        return request_buffers(d, static_cast<v4l2_requestbuffers *>(arg));
    case VIDIOC_QUERYBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= uint32_t(d.buffer_count))
            return EINVAL;
        describe_buffer(d, int(b->index), b);
        return 0;
    }
    case VIDIOC_QBUF:
        return queue_buffer(d, static_cast<v4l2_buffer *>(arg));
    case VIDIOC_DQBUF:
        return dequeue_buffer(d, static_cast<v4l2_buffer *>(arg));
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        return set_streaming(d, static_cast<const int *>(arg), request == VIDIOC_STREAMON);
    case VIDIOC_QUERYCTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
        return EINVAL; // the sensor has no controls
    default:
        return ENOTTY; // what the V4L2 core answers for an ioctl a driver lacks
    }
}

int blocking_dqbuf(int fd, void *arg)
{
    // Only reached for descriptors opened without O_NONBLOCK.
    for (;;) {
        int64_t wake = kForever;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Device *d = find_device(fd);
            if (!d)
                return EBADF;
            int err = handle_ioctl(*d, VIDIOC_DQBUF, arg, false);
            if (err != EAGAIN)
                return err;
            device_events(*d, now_ns(), &wake);
        }
        int64_t wait = wake == kForever ? 10000000 : std::max<int64_t>(wake - now_ns(), 0);
        timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        nanosleep(&ts, nullptr);
    }
}

// Poll bits for each descriptor, as the kernel's select maps them.
constexpr short kSelectRead = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kSelectWrite = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kSelectExcept = POLLPRI;

int64_t deadline_after(int64_t timeout_ns)
{
    return timeout_ns < 0 ? kForever : now_ns() + timeout_ns;
}

// Shared by poll and ppoll: real descriptors go to the real ppoll (fake ones
// are masked out with fd = -1), fake ones are answered here. The real call
// doubles as the sleep until the next fake frame is due or the deadline.
int fake_aware_poll(pollfd *fds, nfds_t n, int64_t timeout_ns, const sigset_t *sigmask)
{
    static auto real_ppoll =
        real<int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *)>("ppoll");
    // Beyond this many descriptors fake ones are not recognised; nothing here
    // polls that many.
    constexpr nfds_t kMax = 256;
    bool fake[kMax] = {};
    bool any_fake = false;
    if (n <= kMax) {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (nfds_t i = 0; i < n; ++i)
            any_fake |= fake[i] = find_device(fds[i].fd) != nullptr;
    }
    if (!any_fake) {
        timespec ts{time_t(timeout_ns / 1000000000), long(timeout_ns % 1000000000)};
        return real_ppoll(fds, n, timeout_ns < 0 ? nullptr : &ts, sigmask);
    }
    pollfd real_fds[kMax];
    short fake_revents[kMax] = {};
    const int64_t deadline = deadline_after(timeout_ns);
    for (bool first = true;; first = false) {
        int fake_ready = 0;
        const int64_t now = now_ns();
        int64_t wake = deadline;
        Device *waited_on = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (nfds_t i = 0; i < n; ++i) {
                real_fds[i] = fds[i];
                if (!fake[i])
                    continue;
                real_fds[i].fd = -1;
                Device *d = find_device(fds[i].fd);
                short ev = d ? device_events(*d, now, &wake) : POLLNVAL;
                fake_revents[i] = short(ev & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
                fake_ready += fake_revents[i] != 0;
                waited_on = d ? d : waited_on;
            }
            // A reader that sleeps on the device when nothing is ready says so in the log, once a
            // call: tests of readers that must never wait check for it, whatever the timing.
            if (first && fake_ready == 0 && now < deadline && waited_on)
                log_event(*waited_on, "wait");
        }
        const bool done = fake_ready > 0 || now >= deadline;
        int64_t wait = done ? 0 : wake - now;
        timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        int r = real_ppoll(real_fds, n, wake == kForever && !done ? nullptr : &ts, sigmask);
        if (r < 0)
            return r;
        if (r > 0 || done) {
            for (nfds_t i = 0; i < n; ++i)
                fds[i].revents = fake[i] ? fake_revents[i] : real_fds[i].revents;
            return r + fake_ready;
        }
    }
}

// open() reads its third argument only when it may create a file.
bool open_takes_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

extern "C" {

#define FAKECAM_OPEN_MODE(flags)                                                                   \
    mode_t mode = 0;                                                                               \
    if (open_takes_mode(flags)) {                                                                  \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = va_arg(ap, mode_t);                                                                 \
        va_end(ap);                                                                                \
    }

int open(const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = open_video(path, flags);
    return fd != kNotOurs ? fd : real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = open_video(path, flags);
    return fd != kNotOurs ? fd : real<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = open_video(path, flags);
    using Real = int (*)(int, const char *, int, ...);
    return fd != kNotOurs ? fd : real<Real>("openat")(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = open_video(path, flags);
    using Real = int (*)(int, const char *, int, ...);
    return fd != kNotOurs ? fd : real<Real>("openat64")(dirfd, path, flags, mode);
}

// The _FORTIFY_SOURCE entry points that callers compiled with it use instead.
int __open_2(const char *path, int flags)
{
    int fd = open_video(path, flags);
    return fd != kNotOurs ? fd : real<int (*)(const char *, int)>("__open_2")(path, flags);
}

int __open64_2(const char *path, int flags)
{
    int fd = open_video(path, flags);
    return fd != kNotOurs ? fd : real<int (*)(const char *, int)>("__open64_2")(path, flags);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    int fd = open_video(path, flags);
    using Real = int (*)(int, const char *, int);
    return fd != kNotOurs ? fd : real<Real>("__openat_2")(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    int fd = open_video(path, flags);
    using Real = int (*)(int, const char *, int);
    return fd != kNotOurs ? fd : real<Real>("__openat64_2")(dirfd, path, flags);
}

int close(int fd)
{
    static auto real_close = real<int (*)(int)>("close");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Device *d = find_device(fd)) {
            release_buffers(*d);
            log_event(*d, "close");
            if (d->log_fd >= 0)
                real_close(d->log_fd);
            for (uint64_t *counter : {d->frame_count, d->shutter})
                if (counter)
                    munmap(counter, sizeof(uint64_t));
            *d = Device{};
        }
    }
    return real_close(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int err;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Device *d = find_device(fd);
        if (!d)
            return real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
        err = handle_ioctl(*d, request, arg);
    }
    if (err == EAGAIN && request == VIDIOC_DQBUF && !(fcntl(fd, F_GETFL) & O_NONBLOCK))
        err = blocking_dqbuf(fd, arg);
    if (err == 0)
        return 0;
    errno = err;
    return -1;
}

int poll(pollfd *fds, nfds_t n, int timeout_ms)
{
    return fake_aware_poll(fds, n, timeout_ms < 0 ? -1 : int64_t(timeout_ms) * 1000000, nullptr);
}

int ppoll(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *sigmask)
{
    int64_t ns = timeout ? int64_t(timeout->tv_sec) * 1000000000 + timeout->tv_nsec : -1;
    return fake_aware_poll(fds, n, ns, sigmask);
}

int __poll_chk(pollfd *fds, nfds_t n, int timeout_ms, size_t) { return poll(fds, n, timeout_ms); }

int __ppoll_chk(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *sigmask, size_t)
{
    return ppoll(fds, n, timeout, sigmask);
}

// select is served by the same poll logic: the sets are turned into pollfds
// and back, mapping bits the way the kernel's own select does.
int select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, timeval *tv)
{
    static auto real_select = real<int (*)(int, fd_set *, fd_set *, fd_set *, timeval *)>("select");
    bool any_fake = false;
    if (nfds > 0 && nfds <= FD_SETSIZE) {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Device &d : g_devices)
            any_fake |= d.fd >= 0 && d.fd < nfds &&
                        ((rd && FD_ISSET(d.fd, rd)) || (wr && FD_ISSET(d.fd, wr)) ||
                         (ex && FD_ISSET(d.fd, ex)));
    }
    if (!any_fake)
        return real_select(nfds, rd, wr, ex, tv);

    pollfd fds[FD_SETSIZE];
    nfds_t n = 0;
    for (int fd = 0; fd < nfds; ++fd) {
        short events = short(((rd && FD_ISSET(fd, rd)) ? POLLIN : 0) |
                             ((wr && FD_ISSET(fd, wr)) ? POLLOUT : 0) |
                             ((ex && FD_ISSET(fd, ex)) ? POLLPRI : 0));
        if (events)
            fds[n++] = pollfd{fd, events, 0};
    }
    const int64_t timeout_ns =
        tv ? int64_t(tv->tv_sec) * 1000000000 + int64_t(tv->tv_usec) * 1000 : -1;
    const int64_t deadline = deadline_after(timeout_ns);
    int r = fake_aware_poll(fds, n, timeout_ns, nullptr);
    if (r < 0)
        return r;
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    if (tv) { // Linux reports the time left
        int64_t left = std::max<int64_t>(deadline - now_ns(), 0);
        tv->tv_sec = time_t(left / 1000000000);
        tv->tv_usec = suseconds_t(left % 1000000000 / 1000);
    }
    for (fd_set *set : {rd, wr, ex})
        if (set)
            FD_ZERO(set);
    int count = 0;
    for (nfds_t i = 0; i < n; ++i) {
        const pollfd &p = fds[i];
        if (rd && (p.events & POLLIN) && (p.revents & kSelectRead))
            FD_SET(p.fd, rd), ++count;
        if (wr && (p.events & POLLOUT) && (p.revents & kSelectWrite))
            FD_SET(p.fd, wr), ++count;
        if (ex && (p.events & POLLPRI) && (p.revents & kSelectExcept))
            FD_SET(p.fd, ex), ++count;
    }
    return count;
}

} // extern "C"
