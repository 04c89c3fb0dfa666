// The picture the simulated camera streams, shared by the camera (which draws it) and the tests
// (which compute what they should have received).
//
// How it is made:
//  - B, G and R are different functions of x, y and the frame number, so a channel swap, a
//    vertical flip, a one-pixel shift, a stride error or a stale frame all change the picture.
//  - Each pixel is a slowly varying colour plus a grey "detail" term. Grey carries no chroma, so
//    the fast-changing part survives YUYV's horizontal chroma subsampling and a YUYV round trip
//    stays within a small tolerance while a one-pixel shift still moves the detail by far more
//    than that.
//  - Row 0, x < 64 carries the frame number as 32 black/white two-pixel bits (least significant
//    first), so a reader can tell which frame it got. Two-pixel bits line up with YUYV
//    macropixels and stay exact enough.
//  - Apart from that code, a frame differs from the still picture only in a band of kBandRows
//    whole rows, drawn inverted, whose place moves with the frame number. The camera can then
//    turn a buffer that held one frame into another by rewriting a few rows, so that drawing
//    costs little beside reading, and the picture still visibly moves.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace fakecam {

// Largest per-channel difference between the pattern and what OpenCV's COLOR_YUV2BGR_YUYV makes
// of the YUYV frames the camera sends.
constexpr int kYuyvTolerance = 3;

// The same for the MJPEG frames as OpenCV decodes them (quality 98, no chroma subsampling): a
// one-pixel shift still moves the grey detail by far more at every step of its saw tooth.
constexpr int kMjpegTolerance = 8;

// The same for the 4:2:0 frames (YU12, NV12) against the pattern with its chroma averaged over
// each 2x2 block.
constexpr int k420Tolerance = 4;

constexpr int kFrameCodeBits = 32;

// With FAKECAM_STAMP=1, row 0 goes on after the frame number with the frame's capture time, the
// microseconds of CLOCK_MONOTONIC modulo 2^32, in as many two-pixel bits;
// FrameNumber(row0 + 3 * 2 * kFrameCodeBits, ...) reads it back.
constexpr int kStampBits = 32;

constexpr int kBandRows = 8;

// Triangle wave 0..223..0 over 512 steps: continuous, so neighbouring pixels never jump, and free
// of divisions so drawing a frame stays cheap.
inline int Wave(unsigned t)
{
    unsigned v = (t & 256u) ? 255u - (t & 255u) : (t & 255u);
    return int((v * 7u) >> 3);
}

// The picture without the frame code and the band. The colour part stays within 0..223 and the
// grey part within 0..31, so the sum never clips (clipping would leak the grey detail into
// chroma).
inline void StillBgr(int x, int y, unsigned char bgr[3])
{
    int detail = int((unsigned(x) * 7u + unsigned(y) * 11u) & 31u);
    bgr[0] = (unsigned char)(Wave(unsigned(x)) + detail);
    bgr[1] = (unsigned char)(Wave(unsigned(y) * 3u) + detail);
    bgr[2] = (unsigned char)(Wave(unsigned(x / 2) + unsigned(y) * 2u) + detail);
}

// First row of the frame's band: it steps down 4 rows a frame and wraps.
inline int BandTop(unsigned frame, int height)
{
    int places = height - kBandRows + 1;
    return places > 1 ? int((frame * 4u) % unsigned(places)) : 0;
}

inline bool InBand(unsigned frame, int height, int y)
{
    int top = BandTop(frame, height);
    return y >= top && y < top + kBandRows;
}

// A pixel of the band: still a colour plus a grey detail, within the same ranges.
inline void Invert(unsigned char bgr[3])
{
    for (int c = 0; c < 3; ++c)
        bgr[c] = (unsigned char)(254 - bgr[c]);
}

inline void PatternBgr(unsigned frame, int /*width*/, int height, int x, int y,
                       unsigned char bgr[3])
{
    if (y == 0 && x < 2 * kFrameCodeBits) {
        unsigned char level = ((frame >> (x / 2)) & 1u) ? 255 : 0;
        bgr[0] = bgr[1] = bgr[2] = level;
        return;
    }
    StillBgr(x, y, bgr);
    if (InBand(frame, height, y))
        Invert(bgr);
}

// Frame number encoded in row 0 of a BGR picture (as decoded by OpenCV).
inline unsigned FrameNumber(const unsigned char *row0Bgr, int width)
{
    unsigned frame = 0;
    for (int bit = 0; bit < kFrameCodeBits && 2 * bit < width; ++bit) {
        const unsigned char *px = row0Bgr + 3 * (2 * bit);
        if (px[0] + px[1] + px[2] >= 3 * 128)
            frame |= 1u << bit;
    }
    return frame;
}

// A rectangle of pixels: left, top, width, height.
struct Rect {
    int x, y, width, height;
};

// How a picture differs from the pattern: the number of pixels that differ, and the first of
// them with its first channel that differs.
struct Mismatch {
    long pixels;
    int x, y, channel, got, want;
};

// BT.601 limited range, the inverse of what OpenCV's YUV->BGR uses. The +0x8000 offsets keep the
// sums non-negative before the shift.
inline void BgrToYuv(const unsigned char bgr[3], int *y, int *u, int *v)
{
    int b = bgr[0], g = bgr[1], r = bgr[2];
    *y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    *u = (-38 * r - 74 * g + 112 * b + 128 + 0x8000) >> 8;
    *v = (112 * r - 94 * g - 18 * b + 128 + 0x8000) >> 8;
}

// YUV in BT.601 limited range to blue, green, red, as OpenCV converts it.
inline void YuvToBgr(int y, int u, int v, unsigned char bgr[3])
{
    const double luma = 1.164 * (y - 16);
    const double channels[3] = {luma + 2.018 * (u - 128),
                                luma - 0.813 * (v - 128) - 0.391 * (u - 128),
                                luma + 1.596 * (v - 128)};
    for (int c = 0; c < 3; ++c)
        bgr[c] = (unsigned char)std::lround(std::clamp(channels[c], 0.0, 255.0));
}

// A pixel of the pattern as 4:2:0 carries it: its own luma, the chroma its 2x2 block averages.
inline void PatternBgr420(unsigned frame, int width, int height, int x, int y, unsigned char bgr[3])
{
    int sumU = 0, sumV = 0, ownY = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int bx = x / 2 * 2 + dx, by = y / 2 * 2 + dy;
            unsigned char pixel[3];
            PatternBgr(frame, width, height, bx, by, pixel);
            int py, pu, pv;
            BgrToYuv(pixel, &py, &pu, &pv);
            sumU += pu;
            sumV += pv;
            if (bx == x && by == y)
                ownY = py;
        }
    YuvToBgr(ownY, (sumU + 2) / 4, (sumV + 2) / 4, bgr);
}

// The grey level of a pixel, as a camera that sees no colour gives it: full-range BT.601 luma.
inline unsigned char Grey(const unsigned char bgr[3])
{
    return (unsigned char)((29 * bgr[0] + 150 * bgr[1] + 77 * bgr[2] + 128) >> 8);
}

// How a reader is to see the pattern: in its colours, in its grey levels (the same in all three
// channels), with red and blue swapped, or in its colours with the chroma of each 2x2 block
// averaged over it, as 4:2:0 frames carry them.
enum class Look { Colour, Grey, Swapped, Colour420 };

// What a reader of the camera's frames through OpenCV is to see for a pixel format it reads
// alike in every OpenCV version, and within what per-channel tolerance; false for other formats.
inline bool ReadersLook(const char *format, Look *look, int *tolerance)
{
    struct Row {
        const char *format;
        Look look;
        int tolerance;
    };
    static constexpr Row kRows[] = {
        {"BGR24", Look::Colour, 0},
        {"YUYV", Look::Colour, kYuyvTolerance},
        {"UYVY", Look::Colour, kYuyvTolerance},
        {"MJPEG", Look::Colour, kMjpegTolerance},
        {"YU12", Look::Colour420, k420Tolerance},
        {"GREY", Look::Grey, 0},
        {"Y16", Look::Grey, 0},
    };
    for (const Row &row : kRows)
        if (std::strcmp(row.format, format) == 0) {
            *look = row.look;
            *tolerance = row.tolerance;
            return true;
        }
    return false;
}

// The check every reader of the camera makes: compares a BGR picture of width x height pixels,
// rows stride bytes apart, with the pattern of the frame number its top row carries, the
// pattern's top-left corner at the picture's. A pixel differs where one of its channels is off by
// more than tolerance; those inside skip (if not null) are left out. Where the picture shows only
// the top rows of a taller frame (a window smaller than the frame), frameHeight is the frame's own
// height, which places the band. Returns the frame number.
inline unsigned CheckPattern(const unsigned char *bgr, int width, int height, long stride,
                             int tolerance, const Rect *skip, Mismatch *mismatch,
                             Look look = Look::Colour, int frameHeight = 0)
{
    const unsigned frame = FrameNumber(bgr, width);
    *mismatch = Mismatch{0, 0, 0, 0, 0, 0};
    const int patternHeight = frameHeight > 0 ? frameHeight : height;
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = bgr + long(y) * stride;
        for (int x = 0; x < width; ++x) {
            if (skip && x >= skip->x && x < skip->x + skip->width && y >= skip->y &&
                y < skip->y + skip->height)
                continue;
            unsigned char want[3];
            PatternBgr(frame, width, patternHeight, x, y, want);
            if (look == Look::Colour420)
                PatternBgr420(frame, width, patternHeight, x, y, want);
            else if (look == Look::Grey)
                want[0] = want[1] = want[2] = Grey(want);
            else if (look == Look::Swapped)
                std::swap(want[0], want[2]);
            for (int c = 0; c < 3; ++c) {
                const int got = row[3 * x + c];
                if (got - want[c] > tolerance || want[c] - got > tolerance) {
                    if (mismatch->pixels++ == 0) {
                        mismatch->x = x;
                        mismatch->y = y;
                        mismatch->channel = c;
                        mismatch->got = got;
                        mismatch->want = want[c];
                    }
                    break;
                }
            }
        }
    }
    return frame;
}

// Two pixels as a YUYV macropixel: Y0 U Y1 V, chroma averaged over the pair.
inline void BgrPairToYuyv(const unsigned char left[3], const unsigned char right[3],
                          unsigned char out[4])
{
    int y0, u0, v0, y1, u1, v1;
    BgrToYuv(left, &y0, &u0, &v0);
    BgrToYuv(right, &y1, &u1, &v1);
    out[0] = (unsigned char)y0;
    out[1] = (unsigned char)((u0 + u1 + 1) / 2);
    out[2] = (unsigned char)y1;
    out[3] = (unsigned char)((v0 + v1 + 1) / 2);
}

// One row of the pattern as YUYV. width must be even; out holds 2 * width bytes.
inline void PatternYuyvRow(unsigned frame, int width, int height, int y, unsigned char *out)
{
    for (int x = 0; x + 1 < width; x += 2) {
        unsigned char left[3], right[3];
        PatternBgr(frame, width, height, x, y, left);
        PatternBgr(frame, width, height, x + 1, y, right);
        BgrPairToYuyv(left, right, out + 2 * x);
    }
}

} // namespace fakecam
