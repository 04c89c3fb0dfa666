#include "Dispatch.h"

#include "toolkit/Exception.h"

#include <exception>
#include <new>
#include <vector>

namespace toolkit {

namespace {
bool handlerRunning = false;
ErrorReport errorReport;
std::vector<std::function<void()>> heldActions;

void Report(const Exception &exception)
{
    if (errorReport)
        errorReport(exception);
}
} // namespace

ErrorReport SetErrorReport(ErrorReport report)
{
    return std::exchange(errorReport, std::move(report));
}

bool EnterHandler()
{
    if (handlerRunning)
        return false;
    handlerRunning = true;
    return true;
}

void LeaveHandler()
{
    handlerRunning = false;
    // Each may start a handler of its own, which may hold actions in turn.
    for (auto held = std::exchange(heldActions, {}); auto &action : held)
        action();
}

void AfterHandler(std::function<void()> action)
{
    if (handlerRunning)
        heldActions.push_back(std::move(action));
    else
        action();
}

bool HandlerRunning() { return handlerRunning; }

void ReportHandlerException() noexcept
{
    try {
        try {
            throw;
        } catch (const Exception &exception) {
            Report(exception);
        } catch (const std::bad_alloc &) {
            // Its own text is only its name. Where the size is known, the code that ran out throws
            // an Exception that says it.
            Report(Exception("Not enough memory"));
        } catch (const std::exception &exception) {
            Report(Exception(exception.what()));
        } catch (...) {
            Report(Exception(""));
        }
    } catch (...) {
        // Showing the error failed as well (out of memory, most likely): nothing is left to tell.
    }
}

} // namespace toolkit
