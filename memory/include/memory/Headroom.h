#pragma once

#include <cstddef>

namespace memory {

// Qt's own small allocations do not survive failing: some crash the program, and a thread it
// starts to help with a paint, whose stack cannot be had, leaves the paint waiting for it for
// ever. So the program's large allocations (a bitmap's pixels, a camera's buffers) may not leave
// less than this free; one that would is refused, as if its own memory had run out.
constexpr std::size_t HeadroomBytes = 32 * 1024 * 1024;

// Whether HeadroomBytes more could be had now.
bool HeadroomLeft();

} // namespace memory
