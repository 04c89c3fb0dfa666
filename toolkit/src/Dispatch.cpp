#include "Dispatch.h"

#include "toolkit/Application.h"

#include <exception>
#include <new>

namespace toolkit {

namespace {
bool handlerRunning = false;
}

bool EnterHandler()
{
    if (handlerRunning)
        return false;
    handlerRunning = true;
    return true;
}

void LeaveHandler() { handlerRunning = false; }

bool HandlerRunning() { return handlerRunning; }

void ReportHandlerException() noexcept
{
    try {
        try {
            throw;
        } catch (const Exception &exception) {
            Application->ShowException(&exception);
        } catch (const std::bad_alloc &) {
            // Its own text is only its name. Where the size is known, the code that ran out throws
            // an Exception that says it.
            const Exception shown("Not enough memory");
            Application->ShowException(&shown);
        } catch (const std::exception &exception) {
            const Exception shown(exception.what());
            Application->ShowException(&shown);
        } catch (...) {
            const Exception shown("");
            Application->ShowException(&shown);
        }
    } catch (...) {
        // Showing the error failed as well (out of memory, most likely): nothing is left to tell.
    }
}

} // namespace toolkit
