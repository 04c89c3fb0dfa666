// Part of the simulated camera: the C library's entry points it puts in the place of the real ones
// when preloaded. Opening /dev/video2 (or the node a replug put the camera under) gives a memfd,
// so the kernel does mmap, close and fcntl on it for real, and besides open only ioctl, select
// and poll need faking (close just drops the device, and it and munmap tell when an unplugged
// camera is let go). Every other /dev/video* path looks absent so no real device can be stumbled
// on; everything else goes straight to the C library.
#undef _FORTIFY_SOURCE
#include "Device.h"
#include "FaultRules.h"
#include "NodeNumbers.h"
#include "RealCalls.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <time.h>

#include <algorithm>
#include <mutex>

using namespace fakecam;

namespace {

// Poll bits for each descriptor, as the kernel's select maps them.
constexpr short kSelectRead = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kSelectWrite = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kSelectExcept = POLLPRI;

int64_t DeadlineAfter(int64_t timeoutNs) { return timeoutNs < 0 ? kForever : NowNs() + timeoutNs; }

// Shared by poll and ppoll: real descriptors go to the real ppoll (fake ones
// are masked out with fd = -1), fake ones are answered here. The real call
// doubles as the sleep until the next fake frame is due or the deadline.
int FakeAwarePoll(pollfd *fds, nfds_t n, int64_t timeoutNs, const sigset_t *sigmask)
{
    static auto realPpoll =
        Real<int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *)>("ppoll");
    // Beyond this many descriptors fake ones are not recognised; nothing here
    // polls that many.
    constexpr nfds_t kMax = 256;
    bool fake[kMax] = {};
    bool anyFake = false;
    if (n <= kMax) {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (nfds_t i = 0; i < n; ++i)
            anyFake |= fake[i] = FindDevice(fds[i].fd) != nullptr;
    }
    if (!anyFake) {
        timespec ts{time_t(timeoutNs / 1000000000), long(timeoutNs % 1000000000)};
        return realPpoll(fds, n, timeoutNs < 0 ? nullptr : &ts, sigmask);
    }
    pollfd realFds[kMax];
    short fakeRevents[kMax] = {};
    const int64_t deadline = DeadlineAfter(timeoutNs);
    for (bool first = true;; first = false) {
        int fakeReady = 0;
        const int64_t now = NowNs();
        int64_t wake = deadline;
        Device *waitedOn = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (nfds_t i = 0; i < n; ++i) {
                realFds[i] = fds[i];
                if (!fake[i])
                    continue;
                realFds[i].fd = -1;
                Device *d = FindDevice(fds[i].fd);
                short ev = d ? DeviceEvents(*d, now, &wake) : POLLNVAL;
                fakeRevents[i] = short(ev & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
                fakeReady += fakeRevents[i] != 0;
                waitedOn = d ? d : waitedOn;
            }
            // A reader that sleeps on the device when nothing is ready says so in the log, once a
            // call: tests of readers that must never wait check for it, whatever the timing.
            if (first && fakeReady == 0 && now < deadline && waitedOn)
                LogEvent(*waitedOn, "wait");
        }
        const bool done = fakeReady > 0 || now >= deadline;
        int64_t wait = done ? 0 : wake - now;
        timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        int r = realPpoll(realFds, n, wake == kForever && !done ? nullptr : &ts, sigmask);
        if (r < 0)
            return r;
        if (r > 0 || done) {
            for (nfds_t i = 0; i < n; ++i)
                fds[i].revents = fake[i] ? fakeRevents[i] : realFds[i].revents;
            return r + fakeReady;
        }
    }
}

// open() reads its third argument only when it may create a file.
bool OpenTakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

} // namespace

extern "C" {

#define FAKECAM_OPEN_MODE(flags)                                                                   \
    mode_t mode = 0;                                                                               \
    if (OpenTakesMode(flags)) {                                                                    \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = va_arg(ap, mode_t);                                                                 \
        va_end(ap);                                                                                \
    }

int open(const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = OpenDevice(path, flags);
    return fd != kNotOurs ? fd : Real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = OpenDevice(path, flags);
    return fd != kNotOurs ? fd : Real<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = OpenDevice(path, flags);
    using RealOpen = int (*)(int, const char *, int, ...);
    return fd != kNotOurs ? fd : Real<RealOpen>("openat")(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    FAKECAM_OPEN_MODE(flags)
    int fd = OpenDevice(path, flags);
    using RealOpen = int (*)(int, const char *, int, ...);
    return fd != kNotOurs ? fd : Real<RealOpen>("openat64")(dirfd, path, flags, mode);
}

// The _FORTIFY_SOURCE entry points that callers compiled with it use instead.
int __open_2(const char *path, int flags)
{
    int fd = OpenDevice(path, flags);
    return fd != kNotOurs ? fd : Real<int (*)(const char *, int)>("__open_2")(path, flags);
}

int __open64_2(const char *path, int flags)
{
    int fd = OpenDevice(path, flags);
    return fd != kNotOurs ? fd : Real<int (*)(const char *, int)>("__open64_2")(path, flags);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    int fd = OpenDevice(path, flags);
    using RealOpen = int (*)(int, const char *, int);
    return fd != kNotOurs ? fd : Real<RealOpen>("__openat_2")(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    int fd = OpenDevice(path, flags);
    using RealOpen = int (*)(int, const char *, int);
    return fd != kNotOurs ? fd : Real<RealOpen>("__openat64_2")(dirfd, path, flags);
}

int close(int fd)
{
    static auto realClose = Real<int (*)(int)>("close");
    CloseDevice(fd);
    return realClose(fd);
}

// The last mapping of an unplugged camera's buffers may be the last hold on it. The simulated
// camera's own unmapping comes here too, under the device lock: what this adds takes only the lock
// of NodeNumbers.h.
int munmap(void *address, size_t length) noexcept
{
    static auto realMunmap = Real<int (*)(void *, size_t)>("munmap");
    const bool watching = WatchingMappings();
    if (watching)
        NoticeReplugFile();
    const int result = realMunmap(address, length);
    if (result == 0 && watching) {
        const int saved = errno;
        MappingsGone();
        errno = saved;
    }
    return result;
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
        Device *d = FindDevice(fd);
        if (!d)
            return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
        err = HandleIoctl(*d, request, arg);
    }
    if (err == EAGAIN && request == VIDIOC_DQBUF && !(fcntl(fd, F_GETFL) & O_NONBLOCK))
        err = BlockingDequeue(fd, arg);
    if (err == 0)
        return 0;
    errno = err;
    return -1;
}

int poll(pollfd *fds, nfds_t n, int timeoutMs)
{
    return FakeAwarePoll(fds, n, timeoutMs < 0 ? -1 : int64_t(timeoutMs) * 1000000, nullptr);
}

int ppoll(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *sigmask)
{
    int64_t ns = timeout ? int64_t(timeout->tv_sec) * 1000000000 + timeout->tv_nsec : -1;
    return FakeAwarePoll(fds, n, ns, sigmask);
}

int __poll_chk(pollfd *fds, nfds_t n, int timeoutMs, size_t) { return poll(fds, n, timeoutMs); }

int __ppoll_chk(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *sigmask, size_t)
{
    return ppoll(fds, n, timeout, sigmask);
}

// select is served by the same poll logic: the sets are turned into pollfds
// and back, mapping bits the way the kernel's own select does.
int select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, timeval *tv)
{
    static auto realSelect = Real<int (*)(int, fd_set *, fd_set *, fd_set *, timeval *)>("select");
    bool anyFake = false;
    if (nfds > 0 && nfds <= FD_SETSIZE) {
        std::lock_guard<std::mutex> lock(g_mutex);
        anyFake = AnyDeviceIn(nfds, rd, wr, ex);
    }
    if (!anyFake)
        return realSelect(nfds, rd, wr, ex, tv);

    pollfd fds[FD_SETSIZE];
    nfds_t n = 0;
    for (int fd = 0; fd < nfds; ++fd) {
        short events = short(((rd && FD_ISSET(fd, rd)) ? POLLIN : 0) |
                             ((wr && FD_ISSET(fd, wr)) ? POLLOUT : 0) |
                             ((ex && FD_ISSET(fd, ex)) ? POLLPRI : 0));
        if (events)
            fds[n++] = pollfd{fd, events, 0};
    }
    const int64_t timeoutNs =
        tv ? int64_t(tv->tv_sec) * 1000000000 + int64_t(tv->tv_usec) * 1000 : -1;
    const int64_t deadline = DeadlineAfter(timeoutNs);
    int r = FakeAwarePoll(fds, n, timeoutNs, nullptr);
    if (r < 0)
        return r;
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    if (tv) { // Linux reports the time left
        int64_t left = std::max<int64_t>(deadline - NowNs(), 0);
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
