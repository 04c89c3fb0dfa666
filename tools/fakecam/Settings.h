// Part of the simulated camera: its FAKECAM_* settings, read from the environment in one go as the
// device is opened. They are read at each open, not once for the process: the tests that drive
// the camera from inside one process change them between opens.
//
//   FAKECAM_SIZE=WxH           default 640x480 (width must be even)
//   FAKECAM_FORMAT=BGR24|YUYV|MJPEG|UYVY|GREY|Y16|RGB565|NV12|YU12
//                              default BGR24; MJPEG frames are baseline JPEGs
//                              of the pattern (quality 98, no chroma
//                              subsampling, a restart marker after every row
//                              of 8x8 blocks), bytesused their size; GREY
//                              and Y16 carry the pattern's grey level (Y16's
//                              in its top eight bits); NV12 and YU12 need an even
//                              height too
//   FAKECAM_PADDING=N          rows of the formats that have rows of pixels
//                              (not MJPEG, NV12, YU12) are N bytes longer
//                              than their pixels, as bytesperline says
//   FAKECAM_FPS=N              default 30
//   FAKECAM_ABSENT=1           /dev/video2 is absent too
//   FAKECAM_UNPLUG_AFTER=N     unplug once N frames were dequeued
//   FAKECAM_REPLUG_FILE=path   while unplugged, the camera is plugged back in once path
//                              exists (seen at an open, or before a close or
//                              unmapping that could let go of the unplugged
//                              one), under the lowest node number free then:
//                              /dev/video3 while the program still holds the
//                              unplugged /dev/video2 (see NodeNumbers.h), and
//                              /dev/video2 is then absent
//   FAKECAM_REPLUG_SIZE=WxH    after a replug the camera streams at this size
//                              (a camera whose mode was changed while it was
//                              away), not at FAKECAM_SIZE
//   FAKECAM_BUSY_FILE=path     while path exists, opening the camera fails
//                              with EBUSY, as while another program holds it
//   FAKECAM_UNREADABLE_FILE=path  while path exists, opening the camera fails
//                              with EACCES, as a node the kernel has just made
//                              and udev has not yet given its group and mode;
//                              both are logged as "fault OPEN ERRNO"
//   FAKECAM_STALL=1            streaming starts but no frame ever arrives
//   FAKECAM_STAMP=1            row 0 also carries each frame's capture time
//                              (see Pattern.h), for latency measurements;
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
//                              ENODEV, EACCES. A failed call changes nothing, as a
//                              driver's; but DQBUF failing with EIO or ENODEV
//                              forever puts the queue in its error state, as
//                              vb2 does: poll answers POLLERR (and POLLHUP
//                              for ENODEV) until STREAMOFF. A fifth field,
//                              "stream", counts from each STREAMON instead,
//                              and only the calls that succeeded:
//                              DQBUF:EIO:forever:1:stream is a camera whose
//                              every stream dies after its first frame
//   FAKECAM_LOG=path           one line per event: open, streamon, frame N
//                              (dequeued), streamoff, close, unplug, "let go
//                              videoN" (the unplugged camera's last
//                              descriptor closed and last mapping gone, its
//                              number free again; ahead of the close line
//                              where a close let go), "replug videoN" (the
//                              number the camera came back under),
//                              "fault CALL ERRNO" for each injected fault,
//                              "asked after unplug" for each poll, select
//                              or ioctl on a device that was unplugged, and
//                              "wait" for each poll or select that sleeps on
//                              the device, nothing being ready
//   FAKECAM_CHAOS=SCHEDULE     a cheap webcam on a bad day: every fault above,
//                              drawn at random from the schedule number instead
//                              of set, each often enough to come many times a
//                              minute (see ChaosDraws.h). Each drawn fault is
//                              logged as "chaos KIND [DETAIL]", and each open
//                              draws the camera's mode anew: "chaos mode WxH
//                              FORMAT FPS"; FAKECAM_SIZE, _FORMAT and _FPS are
//                              then not read. Every draw is a function of the
//                              schedule number and of how many calls, opens or
//                              frames of its kind came before, so one number
//                              gives the same faults, whatever the timing
#pragma once

#include "PixelFormats.h"

#include <cstdint>
#include <string>

namespace fakecam {

struct Settings {
    bool absent = false;   // FAKECAM_ABSENT: /dev/video2 is absent too
    bool chaos = false;    // FAKECAM_CHAOS given: the mode below is drawn, not read
    uint64_t schedule = 0; // FAKECAM_CHAOS's number
    // Whether FAKECAM_SIZE, _FORMAT and _FPS parse; the open fails with EINVAL where not.
    bool valid = true;
    int width = 640, height = 480;
    int replugWidth = 0, replugHeight = 0; // FAKECAM_REPLUG_SIZE, 0 where it is not given
    const PixelFormat *format = nullptr;
    long fps = 30;
    bool stall = false;
    bool stamp = false;
    bool cached = false;
    long unplugAfter = -1;
    int padding = 0; // FAKECAM_PADDING
    // Paths, empty where the setting is not given.
    std::string replugFile, busyFile, unreadableFile, log, count, shutter;
};

Settings ReadSettings();

} // namespace fakecam
