/*
 * Judges a frame's fields first, so that the row conversion can go without checks: it relies on
 * that approval, on a row from 0 to height - 1 and on room for 3 * width bytes.
 */
#include "camera/FrameRows.h"

#include <cstring>
#include <limits>

namespace camera {

bool HasDisplayableRows(const Frame &frame)
{
    if (frame.depth != 8 || (frame.nChannels != 1 && frame.nChannels != 3 && frame.nChannels != 4))
        return false;
    if (frame.width < 0 || frame.height < 0)
        return false;
    // An empty picture passes even with null data, as it has no pixels to read.
    if (frame.width == 0 || frame.height == 0)
        return true;
    const long long rowBytes = static_cast<long long>(frame.width) * frame.nChannels;
    // The second test keeps the converted row, 3 * width bytes, within an int: width 715827882
    // passes, 715827883 does not.
    return frame.imageData != nullptr && frame.widthStep >= rowBytes &&
           rowBytes * 3 / frame.nChannels <= std::numeric_limits<int>::max();
}

void ConvertRowToBgr(const Frame &frame, int row, std::uint8_t *bgr)
{
    // Widened before multiplying, since the offset can exceed an int in a large frame.
    const auto *source = reinterpret_cast<const std::uint8_t *>(
        frame.imageData + static_cast<std::ptrdiff_t>(row) * frame.widthStep);
    const std::ptrdiff_t width = frame.width;
    switch (frame.nChannels) {
    case 1:
        for (std::ptrdiff_t x = 0; x < width; ++x)
            bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = source[x];
        break;
    case 4:
        // Pixel 2 goes from bytes 8-10 to bytes 6-8; byte 11, its alpha, is skipped.
        for (std::ptrdiff_t x = 0; x < width; ++x)
            std::memcpy(bgr + 3 * x, source + 4 * x, 3);
        break;
    default:
        std::memcpy(bgr, source, static_cast<std::size_t>(3 * width));
        break;
    }
}

} // namespace camera
