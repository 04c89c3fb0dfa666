#include "Sensor.h"

#include "Pattern.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

namespace fakecam {

namespace {

// Codes the still picture's strips, once a stream; false if libjpeg failed or the picture does
// not fit a buffer.
bool CodeStillJpeg(Device &d)
{
    const int w = int(d.pix.width), h = int(d.pix.height);
    auto jpeg = std::make_unique<StillJpeg>();
    if (!jpeg->coder.Start(w))
        return false;
    jpeg->bytes = MappedBytes(d.pix.sizeimage);
    jpeg->rows = MappedBytes(d.rowBytes * kStripRows);
    size_t at = 0;
    for (int y = 0; y < h; y += kStripRows) {
        const int rows = std::min(kStripRows, h - y);
        if (!jpeg->coder.Code(&d.still[size_t(y) * d.rowBytes], d.rowBytes, rows))
            return false;
        if (y == 0) {
            jpeg->headerSize = jpeg->coder.HeaderSize();
            memcpy(&jpeg->bytes[0], jpeg->coder.Header(), jpeg->headerSize);
            jpeg->bytes[jpeg->coder.HeightAt()] = (unsigned char)(h >> 8);
            jpeg->bytes[jpeg->coder.HeightAt() + 1] = (unsigned char)h;
            at = jpeg->headerSize;
        }
        // Room is left for the restart markers and the end-of-image marker.
        const size_t size = jpeg->coder.DataSize();
        if (at + size + 2 * size_t(h / kStripRows + 2) > jpeg->bytes.size())
            return false;
        jpeg->stripStart.push_back(at);
        memcpy(&jpeg->bytes[at], jpeg->coder.Data(), size);
        at += size;
    }
    jpeg->stripStart.push_back(at);
    d.jpeg = std::move(jpeg);
    return true;
}

// Row 0's start, in BGR: the frame code, then the capture time if asked for. Returns its pixels.
int DrawCode(const Device &d, int index, unsigned char *bgr)
{
    constexpr int kCodePixels = 2 * kFrameCodeBits;
    const int pixels =
        std::min(int(d.pix.width), d.stamp ? kCodePixels + 2 * kStampBits : kCodePixels);
    const uint32_t stamp = uint32_t(d.capturedAt[index] / 1000);
    for (int x = 0; x < pixels; ++x) {
        if (x < kCodePixels)
            PatternBgr(d.frameIn[index], int(d.pix.width), int(d.pix.height), x, 0, bgr + 3 * x);
        else
            memset(bgr + 3 * x, ((stamp >> ((x - kCodePixels) / 2)) & 1u) ? 255 : 0, 3);
    }
    return pixels;
}

// Writes the frame's JPEG into the buffer: the still picture's strips, but for those the code and
// the band touch, coded afresh.
void RenderJpeg(Device &d, int index, FrameFaults faults)
{
    StillJpeg &jpeg = *d.jpeg;
    unsigned char *out = d.mapping + size_t(index) * d.bufferStride;
    const bool spoilt = faults.damaged || faults.truncated || faults.empty || faults.garbage ||
                        faults.oversized || faults.stray;
    if (d.cached && d.drawn[index] >= 0 && !spoilt) {
        d.bytesUsed[index] = d.cachedSize[index];
        return;
    }
    const size_t room = d.pix.sizeimage;
    size_t at = 0;
    auto put = [&](const unsigned char *bytes, size_t size) {
        size = std::min(size, room - at);
        memcpy(out + at, bytes, size);
        at += size;
    };
    put(&jpeg.bytes[0], jpeg.headerSize);

    const int h = int(d.pix.height);
    const unsigned frame = d.frameIn[index];
    const int band = BandTop(frame, h);
    const int strips = int(jpeg.stripStart.size()) - 1;
    for (int s = 0; s < strips; ++s) {
        const int top = s * kStripRows, rows = std::min(kStripRows, h - top);
        const unsigned char *data = &jpeg.bytes[jpeg.stripStart[size_t(s)]];
        size_t size = jpeg.stripStart[size_t(s) + 1] - jpeg.stripStart[size_t(s)];
        if (s == 0 || (band < top + rows && band + kBandRows > top)) {
            for (int y = top; y < top + rows; ++y)
                memcpy(&jpeg.rows[size_t(y - top) * d.rowBytes],
                       &(InBand(frame, h, y) ? d.band : d.still)[size_t(y) * d.rowBytes],
                       d.rowBytes);
            if (s == 0)
                DrawCode(d, index, &jpeg.rows[0]);
            if (jpeg.coder.Code(&jpeg.rows[0], d.rowBytes, rows)) {
                data = jpeg.coder.Data();
                size = jpeg.coder.DataSize();
            }
        }
        if (faults.damaged && s == strips / 2) {
            // Cut short, and never inside a marker: the decoder meets the next restart marker
            // before the strip's last block.
            size /= 2;
            while (size > 0 && data[size - 1] == 0xFF)
                --size;
        }
        put(data, size);
        const unsigned char marker[2] = {0xFF,
                                         (unsigned char)(s + 1 < strips ? 0xD0 + s % 8 : 0xD9)};
        put(marker, 2);
    }
    d.bytesUsed[index] = SpoilJpeg(out, at, room, jpeg.coder.HeightAt(), faults);
    // A buffer left whole may be served again as it is.
    const bool whole =
        d.bytesUsed[index] == at && !faults.damaged && !faults.garbage && !faults.oversized;
    d.drawn[index] = whole ? frame : -1;
    d.cachedSize[index] = at;
}

// A planar frame is converted whole from its BGR picture: the still picture's rows, the band's and
// the code.
void RenderPlanes(Device &d, int index)
{
    const int w = int(d.pix.width), h = int(d.pix.height);
    const unsigned frame = d.frameIn[index];
    for (int y = 0; y < h; ++y)
        memcpy(&d.whole[size_t(y) * d.rowBytes],
               &(InBand(frame, h, y) ? d.band : d.still)[size_t(y) * d.rowBytes], d.rowBytes);
    DrawCode(d, index, &d.whole[0]);
    d.format->planes(&d.whole[0], w, h, d.mapping + size_t(index) * d.bufferStride);
    d.drawn[index] = frame;
    d.bytesUsed[index] = d.pix.sizeimage;
}

// Pictures in BGR order as the pictures drawn once hold them: in the format itself where it has
// rows of pixels, as they are otherwise.
void EncodeDrawn(const Device &d, const unsigned char *bgr, int pixels, unsigned char *out)
{
    if (d.format->layout == Layout::Packed)
        d.format->encode(bgr, pixels, out);
    else
        memcpy(out, bgr, size_t(pixels) * 3);
}

} // namespace

void Advance(Device &d, int64_t now)
{
    if (!d.streaming || d.stall || d.unplugged)
        return;
    if (d.shutter) {
        for (; d.picturesTaken < __atomic_load_n(d.shutter, __ATOMIC_ACQUIRE); ++d.picturesTaken)
            if (d.empty.length > 0) {
                const int index = d.empty.Pop();
                d.frameIn[index] = d.framesFilled++;
                d.capturedAt[index] = now;
                d.filled.Push(index);
            }
        return;
    }
    // Frames due while the sensor stalls are never made.
    if (d.nextFrameDue < d.stallUntil)
        d.nextFrameDue +=
            (d.stallUntil - d.nextFrameDue + d.periodNs - 1) / d.periodNs * d.periodNs;
    while (d.nextFrameDue <= now) {
        if (d.empty.length == 0) {
            // Nothing to fill: every frame due until now is dropped at once.
            d.nextFrameDue += ((now - d.nextFrameDue) / d.periodNs + 1) * d.periodNs;
            break;
        }
        const int index = d.empty.Pop();
        d.frameIn[index] = d.framesFilled++;
        d.capturedAt[index] = d.nextFrameDue;
        d.filled.Push(index);
        d.nextFrameDue += d.periodNs;
    }
}

void DrawStillPictures(Device &d)
{
    const int w = int(d.pix.width), h = int(d.pix.height);
    d.still = MappedBytes(d.rowBytes * size_t(h));
    d.band = MappedBytes(d.rowBytes * size_t(h));
    std::vector<unsigned char> still(size_t(w) * 3), band(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char *pixel = &still[size_t(x) * 3];
            StillBgr(x, y, pixel);
            std::copy(pixel, pixel + 3, &band[size_t(x) * 3]);
            Invert(&band[size_t(x) * 3]);
        }
        EncodeDrawn(d, still.data(), w, &d.still[size_t(y) * d.rowBytes]);
        EncodeDrawn(d, band.data(), w, &d.band[size_t(y) * d.rowBytes]);
    }
    if (d.format->layout == Layout::Planar)
        d.whole = MappedBytes(d.rowBytes * size_t(h));
    if (d.format->layout == Layout::Compressed && !CodeStillJpeg(d))
        throw std::bad_alloc();
}

// Rewrites only the rows that differ from the frame the buffer held before: those of both bands
// and row 0, which carries the code.
void Render(Device &d, int index, FrameFaults faults)
{
    if (d.jpeg) {
        RenderJpeg(d, index, faults);
        return;
    }
    if (d.format->layout == Layout::Planar) {
        RenderPlanes(d, index);
        return;
    }
    unsigned char *out = d.mapping + size_t(index) * d.bufferStride;
    const int h = int(d.pix.height);
    const unsigned frame = d.frameIn[index];
    // Rows padded past their pixels keep whatever the padding held: a reader must not look there.
    const size_t row = d.rowBytes, line = d.pix.bytesperline;
    auto copyRow = [&](int y) {
        const auto &from = InBand(frame, h, y) ? d.band : d.still;
        memcpy(out + size_t(y) * line, &from[size_t(y) * row], row);
    };
    if (d.drawn[index] < 0) {
        for (int y = 0; y < h; ++y)
            copyRow(y);
    } else {
        const int was = BandTop(unsigned(d.drawn[index]), h);
        const int now = BandTop(frame, h);
        for (int y = was; y < std::min(was + kBandRows, h); ++y)
            copyRow(y);
        for (int y = now; y < std::min(now + kBandRows, h); ++y)
            copyRow(y);
    }
    d.drawn[index] = frame;
    d.bytesUsed[index] = d.pix.sizeimage;

    unsigned char code[3 * 2 * (kFrameCodeBits + kStampBits)];
    d.format->encode(code, DrawCode(d, index, code), out);
}

} // namespace fakecam
