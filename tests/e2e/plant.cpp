// Preloaded into the program (ahead of the simulated camera) to plant one fault of the kind
// scripts/chaos watches for, so that a test can see each of its checks fail. PLANT names the
// fault; it starts PLANT_AFTER seconds (default 2) after the program does:
//   output       one byte reaches the stdout the program was started with
//   hang         the GUI thread stops answering, for good
//   leak-memory  the GUI thread takes 1 MiB more of memory each tenth of a second
//   leak-files   the GUI thread opens one more descriptor each tenth of a second
//   burn         a thread of the program's spins 5 ms in every 25
//   quit         the program ends by itself, with exit code 0
//   exit-code    the program ends with exit code 3 once it is closed
//   keep-camera  the camera's descriptor is never closed
//   error-box    the next picture's memory, once, is not there: the program shows an error box,
//                which the watcher must answer as a user would, and go on
// The GUI thread is caught where it waits for events: in poll. The burn starts at once.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

// Where the leaked memory goes, that the optimiser cannot see it unused and take none.
extern "C" {
void *volatile plant_leaked = nullptr;
}

namespace {

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char *g_plant = "";
int64_t g_due_ns = 0;
int64_t g_next_ns = 0;
int g_stdout = -1; // the stdout the program was started with, before it points it elsewhere

bool planted(const char *name) { return strcmp(g_plant, name) == 0; }

// A program with nothing to do still wakes for its timer; a thread that wakes too often and
// works too long is what this is.
void *burn(void *)
{
    for (;;) {
        const int64_t until = now_ns() + 5000000;
        while (now_ns() < until) {
        }
        usleep(20000);
    }
    return nullptr;
}

__attribute__((constructor)) void start()
{
    if (const char *plant = getenv("PLANT"))
        g_plant = plant;
    const char *after = getenv("PLANT_AFTER");
    g_due_ns = now_ns() + int64_t(after ? atof(after) * 1e9 : 2e9);
    g_stdout = dup(1);
    pthread_t thread;
    if (planted("burn") && pthread_create(&thread, nullptr, burn, nullptr) == 0)
        pthread_detach(thread);
}

__attribute__((destructor)) void finish()
{
    if (planted("exit-code"))
        _exit(3);
}

// Whether the fault is due now, on the GUI thread, no oftener than every tenth of a second.
bool due_on_gui_thread()
{
    const int64_t now = now_ns();
    if (gettid() != getpid() || now < g_due_ns || now < g_next_ns)
        return false;
    g_next_ns = now + 100000000;
    return true;
}

void act()
{
    if (!due_on_gui_thread())
        return;
    if (planted("output")) {
        g_plant = "";
        ssize_t ignored = write(g_stdout, "x", 1);
        (void)ignored;
    } else if (planted("hang")) {
        for (;;)
            pause();
    } else if (planted("leak-memory")) {
        constexpr size_t MiB = 1 << 20;
        plant_leaked = memset(malloc(MiB), 1, MiB);
    } else if (planted("leak-files")) {
        open("/dev/null", O_RDONLY);
    } else if (planted("quit")) {
        _exit(0);
    }
}

} // namespace

extern "C" {

int poll(pollfd *fds, nfds_t n, int timeout)
{
    act();
    return reinterpret_cast<int (*)(pollfd *, nfds_t, int)>(dlsym(RTLD_NEXT, "poll"))(fds, n,
                                                                                      timeout);
}

int ppoll(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *mask)
{
    act();
    using Real = int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *);
    return reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ppoll"))(fds, n, timeout, mask);
}

int close(int fd)
{
    if (planted("keep-camera")) {
        char path[64], target[64] = {};
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (readlink(path, target, sizeof target - 1) > 0 && strstr(target, "fakecam-video2"))
            return 0;
    }
    return reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"))(fd);
}

// Before it takes the memory for a picture, the program asks the kernel whether 32 MiB would still
// be left after it, with a mapping of that size that reserves nothing; a refusal is what it sees
// when memory runs out.
void *mmap(void *address, size_t bytes, int protection, int flags, int fd, off_t offset)
{
    if (planted("error-box") && bytes == 32 << 20 && (flags & MAP_NORESERVE) &&
        gettid() == getpid() && now_ns() >= g_due_ns) {
        g_plant = "";
        errno = ENOMEM;
        return MAP_FAILED;
    }
    using Real = void *(*)(void *, size_t, int, int, int, off_t);
    return reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mmap"))(address, bytes, protection, flags, fd,
                                                            offset);
}

} // extern "C"
