// Part of the simulated camera: the V4L2 device it serves, its buffers and their queue.
#pragma once

#include "JpegStrips.h"
#include "MappedBytes.h"
#include "PixelFormats.h"

#include <linux/videodev2.h>
#include <sys/select.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace fakecam {

constexpr int kMaxBuffers = 8;

int64_t NowNs();

// A first-in, first-out list of buffer indices.
struct BufferList {
    int index[kMaxBuffers] = {};
    int length = 0;

    void Push(int i) { index[length++] = i; }
    int Pop()
    {
        const int first = index[0];
        std::copy(index + 1, index + length, index);
        --length;
        return first;
    }
    bool Holds(int i) const { return std::count(index, index + length, i) > 0; }
};

struct Device {
    int fd = -1;
    // The node it was opened as, /dev/videoN; the file behind fd, by device and inode number.
    int number = -1;
    dev_t fileDevice = 0;
    ino_t inode = 0;
    std::string log;                // FAKECAM_LOG's path, empty where it is not given
    int logFd = -1;                 // FAKECAM_LOG, open while the device is
    uint64_t *frameCount = nullptr; // FAKECAM_COUNT, mapped while the device is open
    uint64_t *shutter = nullptr;    // FAKECAM_SHUTTER, mapped while the device is open
    uint64_t picturesTaken = 0;     // of those the shutter asked for
    bool stall = false;
    bool stamp = false;
    bool unplugged = false;
    long unplugAfter = -1;
    v4l2_pix_format pix{};
    const PixelFormat *format = nullptr;
    size_t rowBytes = 0; // of the pictures drawn once
    int64_t periodNs = 0;
    unsigned fps = 0;
    // Poll's answer while the queue is in its error state, 0 while it is not.
    short queueError = 0;

    // Drawn at open in chaos mode: which open this is, whether every stream start fails for
    // want of bandwidth, and after how many frames dequeues start failing for good (-1: never).
    bool chaos = false;
    uint64_t openIndex = 0;
    bool noSpaceForGood = false, noSpaceLogged = false;
    long brokenAfter = -1;
    bool broken = false;    // dequeues fail with EIO until the device is closed
    int64_t stallUntil = 0; // the sensor sends nothing before then
    // Drawn at open in chaos mode where brokenAfter is not: dequeues fail from the second frame
    // of every stream.
    bool brokenEachStart = false;

    int bufferCount = 0;
    size_t bufferStride = 0;
    unsigned char *mapping = nullptr; // our own view of the memfd, to render into
    size_t mappingSize = 0;
    bool queued[kMaxBuffers] = {}; // the driver's: waiting for a frame, or holding one
    BufferList empty;              // queued, waiting for a frame
    BufferList filled;             // holding a frame, waiting to be dequeued
    unsigned frameIn[kMaxBuffers] = {};
    size_t bytesUsed[kMaxBuffers] = {};
    // FAKECAM_CACHED: a buffer's JPEG, once coded, is served again as it is; its size.
    bool cached = false;
    size_t cachedSize[kMaxBuffers] = {};
    int64_t capturedAt[kMaxBuffers] = {};
    // The frame whose picture a buffer's memory holds, or -1 for none yet.
    int64_t drawn[kMaxBuffers] = {};

    // The still picture and the still picture inside the band, in the device's pixel format
    // (BGR for a planar or compressed one), drawn once a stream's size is known; a frame is rows of
    // one or the other plus its code.
    MappedBytes still, band;
    std::unique_ptr<StillJpeg> jpeg; // for a compressed format
    MappedBytes whole;               // for a planar format: a frame's BGR picture

    bool streaming = false;
    int64_t nextFrameDue = 0;
    unsigned framesFilled = 0;
    unsigned framesDequeued = 0;
};

// Opens the log at this path for appending; -1 where the path is empty or it cannot be opened.
int OpenLog(const std::string &path);
// One line in the log of FAKECAM_LOG, if it is given.
__attribute__((format(printf, 2, 3))) void LogTo(int logFd, const char *fmt, ...);
__attribute__((format(printf, 2, 3))) void LogEvent(const Device &d, const char *fmt, ...);

// Every call below but OpenDevice, CloseDevice and BlockingDequeue is made holding this lock.
extern std::mutex g_mutex;

// The device a descriptor stands for, or null where it is none of ours.
Device *FindDevice(int fd);
// True if some device's descriptor, below nfds, is set in one of the sets.
bool AnyDeviceIn(int nfds, const fd_set *rd, const fd_set *wr, const fd_set *ex);

constexpr int kNotOurs = -2;
// Opens the device where the path is the node it is registered under (/dev/video2, or another
// after a replug, see NodeNumbers.h): returns the descriptor to hand out, -1 with errno set, or
// kNotOurs for a path that is no video device.
int OpenDevice(const char *path, int flags);
// Lets go of the device behind a descriptor, if it is one.
void CloseDevice(int fd);
// Plugs the unplugged camera back in where its replug file has appeared; called without the lock,
// before memory is unmapped while the unplugged camera is held. Not in chaos mode, whose replug
// has a time of its own.
void NoticeReplugFile();
// An ioctl on the device: 0 or the errno it fails with. A blocking dequeue waits inside one call:
// only its first try may fail with an injected fault.
int HandleIoctl(Device &d, unsigned long request, void *arg, bool firstTry = true);
// Waits for a frame inside a dequeue on a descriptor opened without O_NONBLOCK: 0 or the errno
// the dequeue fails with. Called without the lock, which it takes itself.
int BlockingDequeue(int fd, void *arg);
// What poll would report for the device now; *wake is lowered to when that may change on its own.
short DeviceEvents(Device &d, int64_t now, int64_t *wake);

} // namespace fakecam
