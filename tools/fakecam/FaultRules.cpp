/*
 * Decides which simulated camera calls fail, with which error, and which frames are spoilt, from
 * settings in the environment. ReadFaultRules turns them into a rule table and a set of frame
 * periods. NextFault then checks each call against the table, and FaultsOfFrame works from the
 * frame number alone. Rules counted by stream also depend on StreamStarted and CallSucceeded being
 * called at the right moments. The state is file-wide and no lock is taken here, so callers must
 * serialise their calls.
 */
#include "FaultRules.h"

#include <errno.h>
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <iterator>

namespace fakecam {

namespace {

struct NamedError {
    const char *name;
    int value;
};
constexpr NamedError kErrorNames[] = {{"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"EIO", EIO},
                                      {"ENOSPC", ENOSPC}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV},
                                      {"EACCES", EACCES}};

struct FaultRule {
    Call call;
    int err;
    int64_t count; // kForever for good
    int64_t after;
    // Counted from each stream start, in calls that succeeded, not over the whole process.
    bool eachStream;
};
constexpr int kMaxFaultRules = 16;
FaultRule g_rules[kMaxFaultRules];
int g_ruleCount = 0;
int64_t g_calls[kCallKinds] = {}; // made so far, by kind, over the whole process
// Since the last stream start: the calls that succeeded, by kind, and the calls each rule failed.
int64_t g_streamSuccesses[kCallKinds] = {};
// Indexed by a rule's position in g_rules.
int64_t g_streamFailures[kMaxFaultRules] = {};

// Every how many frames each frame fault comes (frames N-1, 2N-1, ...), 0 for never.
struct FrameFaultPeriods {
    long damaged, truncated, empty, errorFlag, garbage, oversized, stray;
};
FrameFaultPeriods g_periods{};

// Unset, empty or non-numeric text gives 0, which Due takes as never.
long PeriodSetting(const char *setting)
{
    const char *every = getenv(setting);
    return every && *every ? strtol(every, nullptr, 10) : 0;
}

// Testing every first keeps a period of 0 out of the modulo. With every = 3, frames 2, 5 and 8 are
// due.
bool Due(long every, unsigned frame) { return every > 0 && (frame + 1) % every == 0; }

} // namespace

// kCallKinds must not be passed on to NextFault or CallSucceeded, whose arrays end just before
// that index.
Call CallKind(unsigned long request)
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
    default:
        return kCallKinds;
    }
}

const char *ErrorName(int err)
{
    for (const NamedError &e : kErrorNames)
        if (e.value == err)
            return e.name;
    return "?";
}

// A rule reads CALL:ERROR[:COUNT[:AFTER[:stream]]], with commas between rules. On false, the new
// periods and the rules parsed before the bad one stay in force.
bool ReadFaultRules()
{
    g_periods = {PeriodSetting("FAKECAM_DAMAGE"),  PeriodSetting("FAKECAM_TRUNCATE"),
                 PeriodSetting("FAKECAM_EMPTY"),   PeriodSetting("FAKECAM_ERROR_FLAG"),
                 PeriodSetting("FAKECAM_GARBAGE"), PeriodSetting("FAKECAM_OVERSIZE"),
                 PeriodSetting("FAKECAM_STRAY")};
    g_ruleCount = 0;
    const char *rules = getenv("FAKECAM_FAULTS");
    if (!rules || !*rules)
        return true;
    char copy[512];
    if (strlen(rules) >= sizeof copy)
        return false;
    // strtok_r writes terminators into its input, so it works on a copy and leaves the environment
    // intact.
    strcpy(copy, rules);
    char *rulesLeft = nullptr;
    for (char *rule = strtok_r(copy, ",", &rulesLeft); rule;
         rule = strtok_r(nullptr, ",", &rulesLeft)) {
        if (g_ruleCount == kMaxFaultRules)
            return false;
        // The inner split needs its own position, or it would lose the outer loop's place in the
        // list.
        char *fieldsLeft = nullptr;
        const char *call = strtok_r(rule, ":", &fieldsLeft);
        const char *err = strtok_r(nullptr, ":", &fieldsLeft);
        const char *count = strtok_r(nullptr, ":", &fieldsLeft);
        const char *after = strtok_r(nullptr, ":", &fieldsLeft);
        const char *scope = strtok_r(nullptr, ":", &fieldsLeft);
        // kCallKinds and 0 mark a call and an error not yet recognised. Without further fields the
        // rule fails one call, the first.
        FaultRule r{kCallKinds, 0, 1, 0, false};
        for (int c = 0; call && c < kCallKinds; ++c)
            if (strcmp(call, kCallNames[c]) == 0)
                r.call = Call(c);
        for (const NamedError &e : kErrorNames)
            if (err && strcmp(err, e.name) == 0)
                r.err = e.value;
        char *end = nullptr;
        if (count && strcmp(count, "forever") == 0)
            r.count = kForever;
        else if (count && ((r.count = strtoll(count, &end, 10)) < 1 || *end))
            return false;
        if (after && ((r.after = strtoll(after, &end, 10)) < 0 || *end))
            return false;
        if (scope && !(r.eachStream = strcmp(scope, "stream") == 0))
            return false;
        // A sixth field makes the rule invalid, as does an unknown call or error name.
        if (r.call == kCallKinds || r.err == 0 || strtok_r(nullptr, ":", &fieldsLeft))
            return false;
        g_rules[g_ruleCount++] = r;
    }
    return true;
}

void StreamStarted()
{
    std::fill(std::begin(g_streamSuccesses), std::end(g_streamSuccesses), 0);
    std::fill(std::begin(g_streamFailures), std::end(g_streamFailures), 0);
}

void CallSucceeded(Call call) { ++g_streamSuccesses[call]; }

// Periods are independent, so faults can coincide: with damaged = 2 and empty = 3, frame 5 gets
// both.
FrameFaults FaultsOfFrame(unsigned frame)
{
    FrameFaults f;
    f.damaged = Due(g_periods.damaged, frame);
    f.truncated = Due(g_periods.truncated, frame);
    f.empty = Due(g_periods.empty, frame);
    f.errorFlag = Due(g_periods.errorFlag, frame);
    f.garbage = Due(g_periods.garbage, frame);
    f.oversized = Due(g_periods.oversized, frame);
    f.stray = Due(g_periods.stray, frame);
    return f;
}

// The first rule in table order that applies wins.
int NextFault(Call call, bool *forGood)
{
    // n is the number of earlier calls, failed ones included. For a process-wide rule with after =
    // 5 and count = 2, n = 5 and 6 fail: the sixth and seventh calls.
    const int64_t n = g_calls[call]++;
    for (int i = 0; i < g_ruleCount; ++i) {
        const FaultRule &r = g_rules[i];
        if (r.call != call)
            continue;
        // Failed calls don't raise the success count, so it can't show when the rule is used up;
        // the rule's own failure count does.
        if (r.eachStream) {
            if (g_streamSuccesses[call] < r.after ||
                (r.count != kForever && g_streamFailures[i] >= r.count))
                continue;
            ++g_streamFailures[i];
        } else if (n < r.after || (r.count != kForever && n - r.after >= r.count)) {
            continue;
        }
        if (forGood)
            *forGood = r.count == kForever;
        return r.err;
    }
    return 0;
}

} // namespace fakecam
