#include "NodeNumbers.h"

#include "Device.h"
#include "FaultRules.h"
#include "RealCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace fakecam {

namespace {

constexpr int kFirstNumber = 2; // video0 and video1 are other devices'

// A file of the camera: its descriptor open, or closed with its buffers perhaps still mapped.
struct File {
    int number;
    dev_t device;
    ino_t inode;
    bool open;
};

// The number of an unplugged camera, taken until the moment it was let go, kForever while it is
// held; and the log that hears of it.
struct Unregistered {
    int number;
    int64_t freedAt;
    std::string log;
};

std::mutex g_lock;
int g_registered = kFirstNumber;

// Made at the first call and never destroyed, as the devices are not (see Device.cpp): the
// unmapping and closing that go on after exit() has run the static destructors still look here.
std::vector<File> &Files()
{
    static auto *const files = new std::vector<File>();
    return *files;
}

std::vector<Unregistered> &Unplugged()
{
    static auto *const unregistered = new std::vector<Unregistered>();
    return *unregistered;
}

std::atomic<bool> g_watching{false};

using FileId = std::pair<dev_t, ino_t>;

// The files the process has mapped, by /proc/self/maps. Read with the C library's own open and
// close: the interposed close takes the device lock, which a caller may hold.
std::vector<FileId> MappedFiles()
{
    static auto realOpen = Real<int (*)(const char *, int, ...)>("open");
    static auto realClose = Real<int (*)(int)>("close");
    std::string maps;
    const int fd = realOpen("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char chunk[8192];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
            maps.append(chunk, size_t(n));
        realClose(fd);
    }
    std::vector<FileId> files;
    for (size_t at = 0; at < maps.size();) {
        const size_t end = std::min(maps.find('\n', at), maps.size());
        // The fields read come first: address range, permissions, offset, device, inode.
        char line[128] = {};
        memcpy(line, maps.data() + at, std::min(end - at, sizeof line - 1));
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (sscanf(line, "%*x-%*x %*s %*x %x:%x %lu", &major, &minor, &inode) == 3 && inode != 0)
            files.emplace_back(makedev(major, minor), ino_t(inode));
        at = end + 1;
    }
    return files;
}

// Forgets the files closed whose buffers are no longer mapped.
void ForgetUnmapped()
{
    const std::vector<FileId> mapped = MappedFiles();
    auto gone = [&](const File &f) {
        return !f.open && std::count(mapped.begin(), mapped.end(), FileId{f.device, f.inode}) == 0;
    };
    std::vector<File> &files = Files();
    files.erase(std::remove_if(files.begin(), files.end(), gone), files.end());
}

bool Held(int number, bool byDescriptor)
{
    return std::any_of(Files().begin(), Files().end(), [&](const File &f) {
        return f.number == number && (f.open || !byDescriptor);
    });
}

// Frees the numbers of unplugged cameras that nothing holds any more, saying so in their logs.
// The maps are read only where no descriptor holds one already, and not again where the caller
// has just read them.
void FreeWhereLetGo(bool mapsRead)
{
    std::vector<Unregistered> &unplugged = Unplugged();
    for (Unregistered &u : unplugged) {
        if (u.freedAt != kForever || Held(u.number, true))
            continue;
        if (!std::exchange(mapsRead, true))
            ForgetUnmapped();
        if (Held(u.number, false))
            continue;
        u.freedAt = NowNs();
        if (const int logFd = OpenLog(u.log); logFd >= 0) {
            static auto realClose = Real<int (*)(int)>("close");
            LogTo(logFd, "let go video%d", u.number);
            realClose(logFd);
        }
    }
    g_watching = std::any_of(unplugged.begin(), unplugged.end(),
                             [](const Unregistered &u) { return u.freedAt == kForever; });
}

} // namespace

int RegisteredNumber()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_registered;
}

void FileOpened(int number, dev_t device, ino_t inode)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Files().push_back(File{number, device, inode, true});
}

void FileClosed(dev_t device, ino_t inode)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (File &f : Files())
        if (f.device == device && f.inode == inode)
            f.open = false;
    ForgetUnmapped();
    FreeWhereLetGo(true);
}

void MappingsGone()
{
    std::lock_guard<std::mutex> lock(g_lock);
    FreeWhereLetGo(false);
}

bool WatchingMappings() { return g_watching.load(std::memory_order_relaxed); }

void Unregister(const std::string &log)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_registered < 0)
        return;
    Unplugged().push_back(Unregistered{g_registered, kForever, log});
    g_registered = -1;
    FreeWhereLetGo(false);
}

int Register(int64_t at)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_registered >= 0)
        return -1;
    FreeWhereLetGo(false);
    std::vector<Unregistered> &unplugged = Unplugged();
    auto taken = [&](int number) {
        return std::any_of(unplugged.begin(), unplugged.end(), [&](const Unregistered &u) {
            return u.number == number && u.freedAt > at;
        });
    };
    int number = kFirstNumber;
    while (taken(number))
        ++number;
    g_registered = number;
    // Those let go matter no more: any later replug comes after they were.
    auto letGo = [](const Unregistered &u) { return u.freedAt != kForever; };
    unplugged.erase(std::remove_if(unplugged.begin(), unplugged.end(), letGo), unplugged.end());
    return number;
}

} // namespace fakecam
