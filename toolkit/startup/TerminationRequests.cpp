#include "toolkit/TerminationRequests.h"

#include "toolkit/Application.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace toolkit {

namespace {

// The signals that ask the program to end, but for those it was started with ignored.
sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action = {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&set, signal);
    }
    return set;
}

void EndAsIfClosed()
{
    // An error box in front is answered as the user would answer it; the main form closes once
    // the handler that showed the box has returned.
    if (QWidget *box = QApplication::activeModalWidget())
        box->close();
    TForm *main = Application ? Application->GetMainForm() : nullptr;
    if (main && main->Handle()->isVisible())
        main->Close();
    else
        QCoreApplication::exit(0);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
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

} // namespace

void HoldTerminationRequests()
{
    const sigset_t ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

// The signals are read from a descriptor the message loop watches, never caught by a handler: no
// code runs at a random moment on a random thread, and no call anywhere is cut short by them.
struct CloseOnTerminationRequest::Watch {
    sigset_t ending = EndingSignals();
    FileDescriptor pending{signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK)};
    std::unique_ptr<QSocketNotifier> notifier;
};

CloseOnTerminationRequest::CloseOnTerminationRequest() : watch(std::make_unique<Watch>())
{
    if (watch->pending.get() < 0) {
        // Nothing can read them: they keep their ordinary effect.
        pthread_sigmask(SIG_UNBLOCK, &watch->ending, nullptr);
        return;
    }
    HoldTerminationRequests();
    watch->notifier =
        std::make_unique<QSocketNotifier>(watch->pending.get(), QSocketNotifier::Read);
    QObject::connect(
        watch->notifier.get(), &QSocketNotifier::activated, watch->notifier.get(), [this] {
            signalfd_siginfo received;
            while (read(watch->pending.get(), &received, sizeof received) == sizeof received) {
            }
            EndAsIfClosed();
        });
}

// The signals stay held: one that comes while the program winds down waits unread, and the
// program ends as it was about to.
CloseOnTerminationRequest::~CloseOnTerminationRequest() = default;

} // namespace toolkit
