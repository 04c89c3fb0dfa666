#pragma once

#include <utility>

namespace toolkit {

// Every event handler of the program runs through here: the one place where an exception that
// escapes a handler is caught and shown to the user, so none ever unwinds through Qt. One handler
// runs at a time; an event that arrives while another handler runs (say, a timer tick during an
// error box) is dropped, and Dispatch returns false.
bool EnterHandler();
void LeaveHandler();
bool HandlerRunning();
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
