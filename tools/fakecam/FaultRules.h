// Part of the simulated camera (libfakecam.so): the driver faults set by FAKECAM_FAULTS.
#pragma once

#include <cstdint>

namespace fakecam {

constexpr int64_t kForever = INT64_MAX; // a count or a time without end

// The calls a fault can be injected into.
enum Call {
    kOpen,
    kQuerycap,
    kReqbufs,
    kQuerybuf,
    kQbuf,
    kDqbuf,
    kStreamon,
    kStreamoff,
    kCallKinds
};
constexpr const char *kCallNames[kCallKinds] = {"OPEN", "QUERYCAP", "REQBUFS",  "QUERYBUF",
                                                "QBUF", "DQBUF",    "STREAMON", "STREAMOFF"};

// The call kind of an ioctl that faults can be injected into, kCallKinds for others.
Call CallKind(unsigned long request);

// The name of an error a fault can give, "?" for others.
const char *ErrorName(int err);

// What the frame that fills a buffer suffers on its way. The every-Nth settings (read with the
// rules) and chaos both lead here; all but errorFlag touch MJPEG frames only.
struct FrameFaults {
    bool damaged = false;   // a row of blocks cut short in the middle of the picture
    bool truncated = false; // ends half way, without its end-of-image marker
    bool empty = false;     // no bytes at all
    bool errorFlag = false;
    bool garbage = false;   // bytes that are no JPEG
    bool oversized = false; // its header claims more rows than the stream has
    bool stray = false;     // stray bytes before the end-of-image marker, the picture whole
};

// Reads FAKECAM_FAULTS and the frame faults' settings anew, in place of those read before; false
// if they do not parse.
bool ReadFaultRules();

// A stream has started: the rules counted by stream count their calls from 0 again.
void StreamStarted();
// A call of this kind was served without a fault; the rules counted by stream count these.
void CallSucceeded(Call call);
// The faults the settings give the frame with this number.
FrameFaults FaultsOfFrame(unsigned frame);

// Counts a call of this kind and returns the error it is to fail with, or 0; *forGood (where
// given) tells whether the rule fails every such call from now on.
int NextFault(Call call, bool *forGood);

} // namespace fakecam
