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

void EncodeYuyv(const unsigned char *bgr, int pixels, unsigned char *out)
{
    for (int x = 0; x + 1 < pixels; x += 2)
        BgrPairToYuyv(bgr + 3 * x, bgr + 3 * x + 3, out + 2 * x);
}

constexpr PixelFormat kPixelFormats[] = {
    {"BGR24", V4L2_PIX_FMT_BGR24, "24-bit BGR 8-8-8", false, 3, EncodeBgr},
    {"YUYV", V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", false, 2, EncodeYuyv},
    {"MJPEG", V4L2_PIX_FMT_MJPEG, "Motion-JPEG", true, 3, EncodeBgr},
};

} // namespace

uint32_t PixelFormat::ImageSize(int width, int height) const
{
    if (compressed)
        return unsigned(width) * unsigned(height) * 2 + 4096;
    return uint32_t(RowBytes(width)) * unsigned(height);
}

const PixelFormat *FindPixelFormat(const char *name)
{
    for (const PixelFormat &format : kPixelFormats)
        if (strcmp(format.name, name) == 0)
            return &format;
    return nullptr;
}

const PixelFormat &PixelFormatOf(uint32_t fourcc)
{
    for (const PixelFormat &format : kPixelFormats)
        if (format.fourcc == fourcc)
            return format;
    return kPixelFormats[0];
}

} // namespace fakecam
