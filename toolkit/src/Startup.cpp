// The toolkit's start-up code: sets up Qt, then hands over to the program's entry.

#include "Signals.h"
#include "toolkit/Application.h"

#include <QApplication>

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

} // namespace

int main(int, char **argv)
{
    const char *const path = argv[0] ? argv[0] : "camview";
    const char *const slash = std::strrchr(path, '/');
    programName = slash ? slash + 1 : path;
    qInstallMessageHandler(HandleMessage);
    SmallStacksForLibraryThreads();
    toolkit::HoldEndingSignals(); // before Qt starts its threads, which inherit it
    // Qt sees no command-line argument but the program's name: the program takes nothing from
    // outside.
    int argumentCount = 1;
    char *arguments[] = {argv[0], nullptr};
    std::optional<QuietStderr> quiet(std::in_place);
    QApplication qt(argumentCount, arguments);
    quiet.reset();
    qtStarting = false;
#ifdef TOOLKIT_DESKTOP_FILE_NAME
    QGuiApplication::setDesktopFileName(TOOLKIT_DESKTOP_FILE_NAME);
#else
    QGuiApplication::setDesktopFileName(QGuiApplication::applicationName());
#endif
    const toolkit::SignalsEndProgram endOnSignals;

    TApplication application; // forms go before Qt does
    Application = &application;
    const int exitCode = ProgramEntry();
    Application = nullptr;
    return exitCode;
}
