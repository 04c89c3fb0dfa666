/*
 * Decides which of the simulated camera's V4L2 calls fail and which frames are spoiled, as set by
 * environment variables. read_fault_rules() fills the rule and period tables; after that
 * next_fault() counts each call it is asked about and returns the errno of the first rule that
 * fits, or 0. Rules scoped to a stream also depend on stream_started() and call_succeeded() being
 * told of starts and successes, while frame faults follow from the frame number alone. The
 * counters are plain globals without a lock, so callers on several threads must take turns.
 */
#include "fault_rules.h"

#include <errno.h>
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <iterator>

namespace fakecam {

namespace {

struct ErrorName {
    const char *name;
    int value;
};
constexpr ErrorName kErrorNames[] = {{"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"EIO", EIO},
                                     {"ENOSPC", ENOSPC}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV}};

struct FaultRule {
    Call call;
    int err;
    int64_t count; // kForever for good
    int64_t after;
    // Counted from each stream start, in calls that succeeded, not over the whole process.
    bool each_stream;
};
constexpr int kMaxFaultRules = 16;
FaultRule g_rules[kMaxFaultRules];
int g_rule_count = 0;
int64_t g_calls[kCallKinds] = {}; // made so far, by kind, over the whole process
// Since the last stream start: the calls that succeeded, by kind, and the calls each rule failed.
int64_t g_stream_successes[kCallKinds] = {};
int64_t g_stream_failures[kMaxFaultRules] = {};

// Every how many frames each frame fault comes (frames N-1, 2N-1, ...), 0 for never.
struct FrameFaultPeriods {
    long damaged, truncated, empty, error_flag, garbage, oversized, stray;
};
FrameFaultPeriods g_periods{};

// Text without a leading number gives 0, and due() takes zero and negative periods as never.
long period(const char *setting)
{
    const char *every = getenv(setting);
    return every && *every ? strtol(every, nullptr, 10) : 0;
}

bool due(long every, unsigned frame) { return every > 0 && (frame + 1) % every == 0; }

} // namespace

Call call_kind(unsigned long request)
{
    switch (request) {
    case VIDIOC_QUERYCAP:
        return kQuerycap;
    case VIDIOC_REQBUFS:
        return kReqbufs;
    case VIDIOC_QUERYBUF:
        return kQuerybuf;
    case VIDIOC_QBUF:
        return kQbuf;
    case VIDIOC_DQBUF:
        return kDqbuf;
    case VIDIOC_STREAMON:
        return kStreamon;
    case VIDIOC_STREAMOFF:
        return kStreamoff;
    // kCallKinds is one past the last counter index, so it must not be passed on to next_fault()
    // or call_succeeded().
    default:
        return kCallKinds;
    }
}

const char *error_name(int err)
{
    for (const ErrorName &e : kErrorNames)
        if (e.value == err)
            return e.name;
    return "?";
}

// Rules are separated by commas, each CALL:ERROR[:COUNT[:AFTER[:stream]]]. strtok_r merges
// neighbouring colons, so a field cannot be left empty to reach a later one. On false, the rules
// read before the bad one stay in force.
bool read_fault_rules()
{
    g_periods = {period("FAKECAM_DAMAGE"),  period("FAKECAM_TRUNCATE"),
                 period("FAKECAM_EMPTY"),   period("FAKECAM_ERROR_FLAG"),
                 period("FAKECAM_GARBAGE"), period("FAKECAM_OVERSIZE"),
                 period("FAKECAM_STRAY")};
    g_rule_count = 0;
    const char *rules = getenv("FAKECAM_FAULTS");
    if (!rules || !*rules)
        return true;
    char copy[512];
    // strtok_r writes into its input, so the environment's string is copied first; 511 characters
    // fit with the terminator.
    if (strlen(rules) >= sizeof copy)
        return false;
    strcpy(copy, rules);
    char *rules_left = nullptr;
    for (char *rule = strtok_r(copy, ",", &rules_left); rule;
         rule = strtok_r(nullptr, ",", &rules_left)) {
        if (g_rule_count == kMaxFaultRules)
            return false;
        char *fields_left = nullptr;
        const char *call = strtok_r(rule, ":", &fields_left);
        const char *err = strtok_r(nullptr, ":", &fields_left);
        const char *count = strtok_r(nullptr, ":", &fields_left);
        const char *after = strtok_r(nullptr, ":", &fields_left);
        const char *scope = strtok_r(nullptr, ":", &fields_left);
        // By default a rule fails one call, at once, counted over the whole process. kCallKinds
        // and 0 mark a call or error name not recognised, which is rejected below.
        FaultRule r{kCallKinds, 0, 1, 0, false};
        for (int c = 0; call && c < kCallKinds; ++c)
            if (strcmp(call, kCallNames[c]) == 0)
                r.call = Call(c);
        for (const ErrorName &e : kErrorNames)
            if (err && strcmp(err, e.name) == 0)
                r.err = e.value;
        char *end = nullptr;
        if (count && strcmp(count, "forever") == 0)
            r.count = kForever;
        else if (count && ((r.count = strtoll(count, &end, 10)) < 1 || *end))
            return false;
        if (after && ((r.after = strtoll(after, &end, 10)) < 0 || *end))
            return false;
        if (scope && !(r.each_stream = strcmp(scope, "stream") == 0))
            return false;
        if (r.call == kCallKinds || r.err == 0 || strtok_r(nullptr, ":", &fields_left))
            return false;
        g_rules[g_rule_count++] = r;
    }
    return true;
}

void stream_started()
{
    std::fill(std::begin(g_stream_successes), std::end(g_stream_successes), 0);
    std::fill(std::begin(g_stream_failures), std::end(g_stream_failures), 0);
}

// Failed calls must not be reported here, or stream rules would start too early.
void call_succeeded(Call call) { ++g_stream_successes[call]; }

FrameFaults frame_faults(unsigned frame)
{
    FrameFaults f;
    f.damaged = due(g_periods.damaged, frame);
    f.truncated = due(g_periods.truncated, frame);
    f.empty = due(g_periods.empty, frame);
    f.error_flag = due(g_periods.error_flag, frame);
    f.garbage = due(g_periods.garbage, frame);
    f.oversized = due(g_periods.oversized, frame);
    f.stray = due(g_periods.stray, frame);
    return f;
}

// With count 2 and after 3, a process-wide rule fails the calls numbered 3 and 4 from zero.
int next_fault(Call call, bool *for_good)
{
    const int64_t n = g_calls[call]++;
    for (int i = 0; i < g_rule_count; ++i) {
        const FaultRule &r = g_rules[i];
        if (r.call != call)
            continue;
        if (r.each_stream) {
            // Failures do not advance the success count, so a stream rule needs its own failure
            // count to know when it is used up.
            if (g_stream_successes[call] < r.after ||
                (r.count != kForever && g_stream_failures[i] >= r.count))
                continue;
            ++g_stream_failures[i];
        } else if (n < r.after || (r.count != kForever && n - r.after >= r.count)) {
            continue;
        }
        if (for_good)
            *for_good = r.count == kForever;
        return r.err;
    }
    return 0;
}

} // namespace fakecam
