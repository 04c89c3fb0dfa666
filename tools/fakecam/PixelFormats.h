// Part of the simulated camera: the pixel formats it can send, one row of a table each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fakecam {

struct PixelFormat {
    const char *name;        // as FAKECAM_FORMAT and the chaos log spell it
    uint32_t fourcc;         // V4L2's
    const char *description; // what VIDIOC_ENUM_FMT reports
    // A compressed format's buffers hold one JPEG a frame: it has no lines, and its pictures
    // drawn once are BGR, coded a frame at a time.
    bool compressed;
    // Bytes a pixel takes in the rows of the pictures drawn once.
    int bytesPerPixel;
    // Turns pixels in blue, green, red order into this format's bytes; pixels is even.
    void (*encode)(const unsigned char *bgr, int pixels, unsigned char *out);

    size_t RowBytes(int width) const { return size_t(width) * size_t(bytesPerPixel); }
    // The size of a buffer: a compressed format's is sized, as a UVC camera's is, for the largest
    // frame it may send.
    uint32_t ImageSize(int width, int height) const;
};

// The format FAKECAM_FORMAT names, or null for none.
const PixelFormat *FindPixelFormat(const char *name);
// The format with this fourcc; the sensor sends only formats of the table.
const PixelFormat &PixelFormatOf(uint32_t fourcc);

} // namespace fakecam
