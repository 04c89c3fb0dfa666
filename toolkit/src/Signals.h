#pragma once

#include <memory>

namespace toolkit {

// Holds back SIGTERM, SIGINT and SIGHUP in the calling thread and in every thread it starts from
// here on, so that they interrupt nothing and no thread dies of them: they wait until a
// SignalsEndProgram reads them. Called before the first thread starts. A signal the program was
// started with ignored (nohup, a background job of a script) stays ignored.
void HoldEndingSignals();

// While it exists, SIGTERM, SIGINT and SIGHUP (a service manager, Ctrl+C in a terminal, a logout)
// end the program the way closing its main window does: an error box in front is dismissed, the
// main form's close handler runs, and the message loop ends with exit code 0. Made once Qt is up.
class SignalsEndProgram
{
public:
    SignalsEndProgram();
    ~SignalsEndProgram();

    SignalsEndProgram(const SignalsEndProgram &) = delete;
    SignalsEndProgram &operator=(const SignalsEndProgram &) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};

} // namespace toolkit
