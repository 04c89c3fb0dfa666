#include "Signals.h"

#include "Dispatch.h"
#include "toolkit/Application.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace toolkit {

namespace {

constexpr std::array<int, 3> EndingSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the signal handler reports through. A signal may come on any thread
// at any moment, where almost nothing may be called: the handler only writes a byte, and the
// event loop, which watches the read end, does the rest.
std::atomic<int> signalPipeInput{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void NoteSignal(int)
{
    const int input = signalPipeInput.load(std::memory_order_relaxed);
    if (input < 0)
        return;
    const int savedErrno = errno;
    const char byte = 0;
    // A full pipe already holds a byte the loop has yet to read, which is all that is needed.
    [[maybe_unused]] const ssize_t written = write(input, &byte, 1);
    errno = savedErrno;
}

void EndAsIfClosed()
{
    // An error box in front is answered as the user would answer it; the main form is closed
    // once the handler that showed the box has returned, since a close that comes while a handler
    // runs is dropped.
    if (QWidget *box = QApplication::activeModalWidget())
        box->close();
    if (HandlerRunning()) {
        QTimer::singleShot(1, &EndAsIfClosed);
        return;
    }
    TForm *main = Application ? Application->GetMainForm() : nullptr;
    if (main && main->Handle()->isVisible())
        main->Close();
    else
        QCoreApplication::exit(0);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd; }

private:
    int fd;
};

std::array<int, 2> MakePipe()
{
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return {-1, -1};
    return ends;
}

} // namespace

struct SignalsEndProgram::Watch {
    std::array<int, 2> ends = MakePipe();
    FileDescriptor output{ends[0]};
    FileDescriptor input{ends[1]};
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, EndingSignals.size()> previous{};
    std::array<bool, EndingSignals.size()> taken{};
};

SignalsEndProgram::SignalsEndProgram() : watch(std::make_unique<Watch>())
{
    if (watch->output.get() < 0)
        return; // no pipe, no watch: the signals keep what they do by default
    watch->notifier = std::make_unique<QSocketNotifier>(watch->output.get(), QSocketNotifier::Read);
    QObject::connect(watch->notifier.get(), &QSocketNotifier::activated, watch->notifier.get(),
                     [this] {
                         char bytes[16];
                         while (read(watch->output.get(), bytes, sizeof bytes) > 0) {
                         }
                         EndAsIfClosed();
                     });
    signalPipeInput.store(watch->input.get());
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < EndingSignals.size(); ++i) {
        struct sigaction &previous = watch->previous[i];
        if (sigaction(EndingSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        watch->taken[i] = sigaction(EndingSignals[i], &action, nullptr) == 0;
    }
}

SignalsEndProgram::~SignalsEndProgram()
{
    for (std::size_t i = 0; i < EndingSignals.size(); ++i)
        if (watch->taken[i])
            sigaction(EndingSignals[i], &watch->previous[i], nullptr);
    signalPipeInput.store(-1);
}

} // namespace toolkit
