#pragma once

#include <functional>
#include <utility>

class Exception;

namespace toolkit {

// Shows an error to the user and returns once it has been seen. The boundary sits below
// everything that shows errors, so what shows them is handed down to it: the application object
// sets it for as long as it exists. Returns the one set before.
using ErrorReport = std::function<void(const Exception &)>;
ErrorReport SetErrorReport(ErrorReport report);

// Every event handler of the program runs through here: the one place where an exception that
// escapes a handler is caught and shown to the user, so none ever unwinds through Qt. One handler
// runs at a time; an event that arrives while another handler runs (say, a timer tick during an
// error box) is dropped, and Dispatch returns false.
bool EnterHandler();
void LeaveHandler();
bool HandlerRunning();

// Runs `action` once the handler that runs now has returned, or at once where none runs: for what
// must not be dropped, such as a window closed from its own button's handler.
void AfterHandler(std::function<void()> action);
void ReportHandlerException() noexcept;

// `raised` runs when the handler has thrown, before the error box shows: where an event source
// stops what would raise again, so that a failure that comes back each time cannot hold the user
// in a cycle of boxes. It must not throw.
template <class Call, class Raised> bool Dispatch(Call &&call, Raised &&raised)
{
    if (!EnterHandler())
        return false;
    try {
        std::forward<Call>(call)();
    } catch (...) {
        std::forward<Raised>(raised)();
        ReportHandlerException();
    }
    LeaveHandler();
    return true;
}

template <class Call> bool Dispatch(Call &&call)
{
    return Dispatch(std::forward<Call>(call), [] {});
}

} // namespace toolkit
