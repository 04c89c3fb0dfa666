// The toolkit's start-up code: sets up Qt, then hands over to the program's entry.

#include "toolkit/Application.h"
#include "toolkit/TerminationRequests.h"

#include <QApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

const char *programName = "";
bool qtStarting = true;
int startupStderr = STDERR_FILENO; // where the one line goes

// Libraries below Qt (libwayland, for one) write to stderr themselves while Qt looks for a
// display. The program says nothing, so for that time their words go nowhere; the program's own
// line goes to the real stderr, kept aside.
class QuietStderr
{
public:
    QuietStderr()
    {
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nowhere >= 0 && dup2(nowhere, STDERR_FILENO) >= 0)
            startupStderr = saved;
        if (nowhere >= 0)
            close(nowhere);
    }
    ~QuietStderr()
    {
        if (saved < 0)
            return;
        if (startupStderr == saved)
            dup2(saved, STDERR_FILENO);
        startupStderr = STDERR_FILENO;
        close(saved);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int saved = -1;
};

std::string Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// What the program could not open, in the words of the environment that chose it.
std::string UnopenedDisplay()
{
    const std::string requested = Environment("QT_QPA_PLATFORM");
    const std::string platform = requested.substr(0, requested.find_first_of(":;"));
    if (platform.starts_with("wayland")) {
        const std::string display = Environment("WAYLAND_DISPLAY");
        return "cannot open Wayland display \"" + (display.empty() ? "wayland-0" : display) + "\"";
    }
    if (!platform.empty() && platform != "xcb")
        return "cannot open a display on the \"" + platform + "\" platform";
    const std::string display = Environment("DISPLAY");
    if (display.empty())
        return "cannot open a display: DISPLAY is not set";
    return "cannot open display \"" + display + "\"";
}

void HandleMessage(QtMsgType type, const QMessageLogContext &, const QString &)
{
    // The program keeps no log: Qt's diagnostics are dropped. The one exception is Qt giving up
    // while it starts, which means that there is no display to show a window on: with no window
    // to speak through, one line on stderr says so, and the program ends before Qt would abort.
    if (type != QtFatalMsg || !qtStarting)
        return;
    const std::string line = std::string(programName) + ": " + UnopenedDisplay() + "\n";
    [[maybe_unused]] const ssize_t written = write(startupStderr, line.data(), line.size());
    _exit(1);
}

// Threads that the libraries start for themselves take a small stack. Qt paints large areas with
// helper threads and waits for them without a way out: were a helper's stack more than the
// address space left, as with a limit set by `ulimit -v`, the window would hang. The helpers only
// fill pixels, which takes little stack.
void SmallStacksForLibraryThreads()
{
    constexpr std::size_t StackBytes = 1024 * 1024;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0)
        return;
    if (pthread_attr_setstacksize(&attributes, StackBytes) == 0)
        pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

// Descriptors 0, 1 and 2 that the program was started without (`2>&-`, as some launchers and
// service managers do) are opened on /dev/null first thing, before Qt or the camera open
// anything. Otherwise the next file opened would take their number: the X connection or the
// camera would become stderr, and whatever a library writes there would land in it.
void KeepStandardDescriptorsOpen()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is the one closed, so the new descriptor takes its place.
        const int nowhere = open("/dev/null", O_RDWR);
        if (nowhere != descriptor && nowhere >= 0)
            close(nowhere);
    }
}

// Once Qt has started the program says nothing, but libraries write to stdout and stderr on
// their own: libjpeg a line for each damaged camera frame, fontconfig, Qt and OpenCV for what
// they meet. Both point at /dev/null from here on, so a console or a log never fills with them.
void SilenceConsoleForGood()
{
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0)
        return;
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
}

} // namespace

int main(int, char **argv)
{
    KeepStandardDescriptorsOpen();
    const char *const path = argv[0] ? argv[0] : "camview";
    const char *const slash = std::strrchr(path, '/');
    programName = slash ? slash + 1 : path;
    qInstallMessageHandler(HandleMessage);
    SmallStacksForLibraryThreads();
    toolkit::HoldTerminationRequests(); // before Qt starts its threads, which inherit it
    // Qt sees no command-line argument but the program's name: the program takes nothing from
    // outside.
    int argumentCount = 1;
    char *arguments[] = {argv[0], nullptr};
    std::optional<QuietStderr> quiet(std::in_place);
    QApplication qt(argumentCount, arguments);
    quiet.reset();
    qtStarting = false;
    SilenceConsoleForGood();
#ifdef TOOLKIT_DESKTOP_FILE_NAME
    QGuiApplication::setDesktopFileName(TOOLKIT_DESKTOP_FILE_NAME);
#else
    QGuiApplication::setDesktopFileName(QGuiApplication::applicationName());
#endif
    const toolkit::CloseOnTerminationRequest closeOnRequest;

    TApplication application; // forms go before Qt does
    Application = &application;
    const int exitCode = ProgramEntry();
    Application = nullptr;
    return exitCode;
}
