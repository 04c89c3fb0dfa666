#pragma once

#include "toolkit/Graphics.h"

#include <cstdint>
#include <memory>
#include <new>

// While it exists, bitmaps take their pixels from here: plain memory, or none while `exhausted`
// is set. Made with `true`, it has none from the start.
class PixelMemoryRunsOut
{
public:
    explicit PixelMemoryRunsOut(bool exhaustedFromStart = false)
        : previous(toolkit::SetPixelMemorySource(Take))
    {
        exhausted = exhaustedFromStart;
    }
    ~PixelMemoryRunsOut()
    {
        toolkit::SetPixelMemorySource(previous);
        exhausted = false;
    }
    PixelMemoryRunsOut(const PixelMemoryRunsOut &) = delete;
    PixelMemoryRunsOut &operator=(const PixelMemoryRunsOut &) = delete;

    static inline bool exhausted = false;

private:
    static std::unique_ptr<std::uint8_t[]> Take(std::size_t bytes)
    {
        if (exhausted)
            throw std::bad_alloc();
        return std::make_unique<std::uint8_t[]>(bytes);
    }

    toolkit::PixelMemorySource previous;
};
