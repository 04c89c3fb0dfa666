#pragma once

#include <memory>

namespace toolkit {

// The process's requests to end: SIGTERM, SIGINT and SIGHUP (a service manager, Ctrl+C in a
// terminal, a logout).

// Holds them back in the calling thread and in every thread it starts from here on, so that they
// interrupt nothing and no thread dies of them: they wait until a CloseOnTerminationRequest reads
// them. Called before the first thread starts. A signal the program was
// started with ignored (nohup, a background job of a script) stays ignored.
void HoldTerminationRequests();

// While it exists, a request to end ends the program the way closing its main window does: an error
// box in front is dismissed, the main form's close handler runs, and the message loop ends with
// exit code 0. Made once Qt is up.
class CloseOnTerminationRequest
{
public:
    CloseOnTerminationRequest();
    ~CloseOnTerminationRequest();

    CloseOnTerminationRequest(const CloseOnTerminationRequest &) = delete;
    CloseOnTerminationRequest &operator=(const CloseOnTerminationRequest &) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};

} // namespace toolkit
