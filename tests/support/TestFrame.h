#pragma once

#include "camera/Capture.h"

#include <QRgb>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A camera frame over a buffer of the test's own. Every sample's value comes from where it is, so
// a byte out of place shows; the bytes past a row's samples hold Padding.
class TestFrame
{
public:
    static constexpr std::uint8_t Padding = 0xa5;

    // A widthStep of 0 packs the rows.
    TestFrame(int width, int height, int channels, int widthStep = 0, int depth = 8)
    {
        const int rowSampleBytes = width * channels * depth / 8;
        if (widthStep == 0)
            widthStep = rowSampleBytes;
        bytes.assign(static_cast<std::size_t>(std::max(widthStep, rowSampleBytes)) * height,
                     static_cast<char>(Padding));
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < rowSampleBytes; ++i)
                bytes[static_cast<std::size_t>(y) * widthStep + i] =
                    static_cast<char>(Sample(i, y));
        frame = {width, height, depth, channels, widthStep, height > 0 ? bytes.data() : nullptr};
    }
    // The record points into the frame's own bytes.
    TestFrame(const TestFrame &) = delete;
    TestFrame &operator=(const TestFrame &) = delete;

    camera::Frame *Record() { return &frame; }
    const camera::Frame &Fields() const { return frame; }

    const std::uint8_t *Row(int y) const
    {
        return reinterpret_cast<const std::uint8_t *>(bytes.data()) +
               static_cast<std::size_t>(y) * frame.widthStep;
    }

    // How the pixel looks on the screen: grey as grey, alpha dropped.
    QRgb Colour(int x, int y) const
    {
        const std::uint8_t *pixel = Row(y) + x * frame.nChannels;
        return frame.nChannels == 1 ? qRgb(pixel[0], pixel[0], pixel[0])
                                    : qRgb(pixel[2], pixel[1], pixel[0]);
    }

private:
    static std::uint8_t Sample(int i, int y)
    {
        return static_cast<std::uint8_t>((i * 2654435761u ^ y * 40503u) >> 11);
    }

    std::vector<char> bytes;
    camera::Frame frame;
};
