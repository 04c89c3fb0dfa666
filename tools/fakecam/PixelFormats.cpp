/*
 * Turns BGR pixels into the camera's uncompressed formats and works out the buffer sizes each
 * format needs. One table ties a format's name and fourcc to its layout and encoder: packed
 * formats encode a run of pixels at a time, planar ones a whole picture, and MJPEG has no encoder
 * here. The two lookups hand out entries of that constant table, which live as long as the
 * program, and the size methods then choose their arithmetic by the entry's layout.
 */
#include "PixelFormats.h"

#include "Pattern.h"

#include <linux/videodev2.h>
#include <string.h>

#include <iterator>

namespace fakecam {

namespace {

void EncodeBgr(const unsigned char *bgr, int pixels, unsigned char *out)
{
    memcpy(out, bgr, size_t(pixels) * 3);
}

// Works in pairs, so an odd last pixel gets no output: 5 pixels write 8 bytes.
void EncodeYuyv(const unsigned char *bgr, int pixels, unsigned char *out)
{
    for (int x = 0; x + 1 < pixels; x += 2)
        BgrPairToYuyv(bgr + 3 * x, bgr + 3 * x + 3, out + 2 * x);
}

void EncodeUyvy(const unsigned char *bgr, int pixels, unsigned char *out)
{
    for (int x = 0; x + 1 < pixels; x += 2) {
        unsigned char yuyv[4];
        BgrPairToYuyv(bgr + 3 * x, bgr + 3 * x + 3, yuyv);
        // Y0 U Y1 V becomes U Y0 V Y1; the values and their rounding are those of YUYV.
        const unsigned char uyvy[4] = {yuyv[1], yuyv[0], yuyv[3], yuyv[2]};
        memcpy(out + 2 * x, uyvy, 4);
    }
}

void EncodeGrey(const unsigned char *bgr, int pixels, unsigned char *out)
{
    for (int x = 0; x < pixels; ++x)
        out[x] = Grey(bgr + 3 * x);
}

// Sixteen bits a pixel, little-endian, the grey level in the top eight.
void EncodeY16(const unsigned char *bgr, int pixels, unsigned char *out)
{
    for (int x = 0; x < pixels; ++x) {
        out[2 * x] = 0;
        out[2 * x + 1] = Grey(bgr + 3 * x);
    }
}

// Red in the top five bits, green in the six below, blue in the bottom five, little-endian.
void EncodeRgb565(const unsigned char *bgr, int pixels, unsigned char *out)
{
    for (int x = 0; x < pixels; ++x) {
        const unsigned char *p = bgr + 3 * x;
        // Blue 255, green 128, red 8 give 31, 32 and 1, packed as 0x0C1F and stored as 1F 0C.
        const unsigned value = unsigned(p[2] >> 3) << 11 | unsigned(p[1] >> 2) << 5 | p[0] >> 3;
        out[2 * x] = (unsigned char)value;
        out[2 * x + 1] = (unsigned char)(value >> 8);
    }
}

// The luma plane, then the chroma of each 2x2 block (averaged over it) as NV12 interleaves it
// (U V U V ...) or as YU12 lays it out (a plane of U, then one of V).
void Planes420(const unsigned char *bgr, int width, int height, unsigned char *out,
               bool interleaved)
{
    // At 640x480 the chroma starts at byte 307200. V then starts at 307201 when interleaved, or at
    // 384000 after a U plane of 320x240.
    unsigned char *luma = out, *u = out + size_t(width) * size_t(height);
    unsigned char *v = interleaved ? u + 1 : u + size_t(width / 2) * size_t(height / 2);
    const size_t step = interleaved ? 2 : 1;
    // Width and height must be even, since each step also reads and writes column x + 1 and row y
    // + 1. The BGR rows must follow each other without padding.
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2) {
            int sumU = 0, sumV = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int ly, lu, lv;
                    BgrToYuv(bgr + (size_t(y + dy) * size_t(width) + size_t(x + dx)) * 3, &ly, &lu,
                             &lv);
                    luma[size_t(y + dy) * size_t(width) + size_t(x + dx)] = (unsigned char)ly;
                    sumU += lu;
                    sumV += lv;
                }
            const size_t block = (size_t(y / 2) * size_t(width / 2) + size_t(x / 2)) * step;
            // Adding 2 rounds the average to nearest. PatternBgr420 rounds the same way, so the
            // expected picture keeps matching only if both change together.
            u[block] = (unsigned char)((sumU + 2) / 4);
            v[block] = (unsigned char)((sumV + 2) / 4);
        }
}

void PlanesNv12(const unsigned char *bgr, int width, int height, unsigned char *out)
{
    Planes420(bgr, width, height, out, true);
}

void PlanesYu12(const unsigned char *bgr, int width, int height, unsigned char *out)
{
    Planes420(bgr, width, height, out, false);
}

// The order matters for the first entry alone: PixelFormatOf falls back to it. A null encoder
// marks a format that must be made another way, so look at the layout before calling one.
constexpr PixelFormat kPixelFormats[] = {
    {"BGR24", V4L2_PIX_FMT_BGR24, "24-bit BGR 8-8-8", Layout::Packed, 3, EncodeBgr, nullptr},
    {"YUYV", V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", Layout::Packed, 2, EncodeYuyv, nullptr},
    {"MJPEG", V4L2_PIX_FMT_MJPEG, "Motion-JPEG", Layout::Compressed, 3, nullptr, nullptr},
    {"UYVY", V4L2_PIX_FMT_UYVY, "UYVY 4:2:2", Layout::Packed, 2, EncodeUyvy, nullptr},
    {"GREY", V4L2_PIX_FMT_GREY, "8-bit Greyscale", Layout::Packed, 1, EncodeGrey, nullptr},
    {"Y16", V4L2_PIX_FMT_Y16, "16-bit Greyscale", Layout::Packed, 2, EncodeY16, nullptr},
    {"RGB565", V4L2_PIX_FMT_RGB565, "16-bit RGB 5-6-5", Layout::Packed, 2, EncodeRgb565, nullptr},
    {"NV12", V4L2_PIX_FMT_NV12, "Y/UV 4:2:0", Layout::Planar, 1, nullptr, PlanesNv12},
    {"YU12", V4L2_PIX_FMT_YUV420, "Planar YUV 4:2:0", Layout::Planar, 1, nullptr, PlanesYu12},
};

} // namespace

// Packed rows are counted in the format's own bytes. For the other layouts a row is plain BGR,
// three bytes a pixel, which is what the planar encoders read.
size_t PixelFormat::DrawnRowBytes(int width) const
{
    return size_t(width) * size_t(layout == Layout::Packed ? bytesPerPixel : 3);
}

// Padding counts for packed formats alone. Planar gives the luma plane's line, and compressed
// gives 0, as its data has no lines of fixed length.
uint32_t PixelFormat::LineBytes(int width, int padding) const
{
    switch (layout) {
    case Layout::Packed:
        return uint32_t(width * bytesPerPixel + padding);
    case Layout::Planar:
        return uint32_t(width);
    case Layout::Compressed:
        break;
    }
    return 0;
}

uint32_t PixelFormat::ImageSize(int width, int height, int padding) const
{
    switch (layout) {
    case Layout::Packed:
        return LineBytes(width, padding) * unsigned(height);
    case Layout::Planar:
        // Luma plus two quarter-size chroma planes: 640x480 gives 460800. Multiplying before
        // halving keeps the division exact for even sizes.
        return unsigned(width) * unsigned(height) * 3 / 2;
    case Layout::Compressed:
        break;
    }
    // Room for a compressed frame rather than its length: 618496 bytes at 640x480.
    return unsigned(width) * unsigned(height) * 2 + 4096;
}

// The match is exact, case included; an unknown name gives null.
const PixelFormat *FindPixelFormat(const char *name)
{
    for (const PixelFormat &format : kPixelFormats)
        if (strcmp(format.name, name) == 0)
            return &format;
    return nullptr;
}

// An unknown fourcc gives the BGR24 entry instead of failing, so a caller that must tell the two
// apart has to compare the fourcc of the result.
const PixelFormat &PixelFormatOf(uint32_t fourcc)
{
    for (const PixelFormat &format : kPixelFormats)
        if (format.fourcc == fourcc)
            return format;
    return kPixelFormats[0];
}

} // namespace fakecam
