// Part of the simulated camera: the pixel formats it can send, one row of a table each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fakecam {

// How a format lays a frame out in its buffer.
enum class Layout {
    // Rows of pixels, bytesPerPixel each, bytesperline apart: the pictures drawn once are in the
    // format itself, and a frame rewrites only the rows that changed.
    Packed,
    // A 4:2:0 picture: a plane of luma, one byte a pixel, then the chroma of each 2x2 block. The
    // pictures drawn once are BGR, and each frame is converted whole.
    Planar,
    // One JPEG a frame, with no lines: the pictures drawn once are BGR, coded a frame at a time.
    Compressed,
};

struct PixelFormat {
    const char *name;        // as FAKECAM_FORMAT and the chaos log spell it
    uint32_t fourcc;         // V4L2's
    const char *description; // what VIDIOC_ENUM_FMT reports
    Layout layout;
    int bytesPerPixel; // in the buffer's rows (of the luma plane where planar)
    // Packed: turns pixels in blue, green, red order into this format's bytes; pixels is even.
    void (*encode)(const unsigned char *bgr, int pixels, unsigned char *out);
    // Planar: turns a BGR picture, rows width * 3 bytes apart, into this format's planes.
    void (*planes)(const unsigned char *bgr, int width, int height, unsigned char *out);

    // Bytes a row of the pictures drawn once takes.
    size_t DrawnRowBytes(int width) const;
    // The buffer's bytesperline; padding (packed formats only) is added past the pixels.
    uint32_t LineBytes(int width, int padding) const;
    // The size of a buffer: a compressed format's is sized, as a UVC camera's is, for the largest
    // frame it may send.
    uint32_t ImageSize(int width, int height, int padding) const;
};

// The format FAKECAM_FORMAT names, or null for none.
const PixelFormat *FindPixelFormat(const char *name);
// The format with this fourcc; the sensor sends only formats of the table.
const PixelFormat &PixelFormatOf(uint32_t fourcc);

} // namespace fakecam
