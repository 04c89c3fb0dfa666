// The camera's Motion-JPEG decoder fed damaged frames by libFuzzer, under AddressSanitizer and
// UndefinedBehaviorSanitizer. Most inputs damage one of a few whole JPEGs made at start-up (bytes
// overwritten, the frame cut short, bytes put before its end marker), so that the decoder gets
// deep into the entropy-coded data before it meets the damage; the rest are decoded as they
// are. The decoder must neither crash nor write outside its picture, must take every whole frame,
// and must refuse one of another size.
#include "JpegCoding.h"
#include "MjpegDecoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int Width = 48;
constexpr int Height = 32;

struct Whole {
    std::vector<std::uint8_t> bytes;
};
std::vector<Whole> Wholes;

// A JPEG of a picture with detail in every block, in one of the layouts cameras send.
std::vector<std::uint8_t> Encode(int components, int subsampling, int restartRows)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width) * Height * components);
    const std::size_t rowBytes = static_cast<std::size_t>(Width) * components;
    for (std::size_t y = 0; y < static_cast<std::size_t>(Height); ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            pixels[y * rowBytes + i] = static_cast<std::uint8_t>((i * 37 + y * 91) ^ (i >> 3));
    return EncodeJpeg(pixels.data(), Width, Height, {components, 90, subsampling, restartRows});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Wholes.push_back({Encode(3, 1, 1)}); // no subsampling, a restart marker every row of blocks
    Wholes.push_back({Encode(3, 2, 0)}); // 4:2:2, as most webcams send
    Wholes.push_back({Encode(1, 1, 0)}); // grey
    // Each whole frame decodes, twice in a row on one decoder.
    camera::MjpegDecoder decoder(Width, Height);
    for (const Whole &whole : Wholes)
        for (int time = 0; time < 2; ++time)
            if (!decoder.Decode(whole.bytes.data(), whole.bytes.size())) {
                std::fprintf(stderr, "a whole frame was refused\n");
                std::abort();
            }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Sometimes a stream of another size, which every frame here must be refused by.
    const bool otherSize = input.ConsumeIntegralInRange(0, 15) == 0;
    camera::MjpegDecoder decoder(otherSize ? Width + 8 : Width, Height);
    std::vector<std::uint8_t> frame;
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        frame = input.ConsumeRemainingBytes<std::uint8_t>();
    } else {
        frame = Wholes[input.ConsumeIntegralInRange<std::size_t>(0, Wholes.size() - 1)].bytes;
        const int edits = input.ConsumeIntegralInRange(0, 8);
        for (int edit = 0; edit < edits && !frame.empty(); ++edit) {
            const auto at = input.ConsumeIntegralInRange<std::size_t>(0, frame.size() - 1);
            switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0: // a byte changed
                frame[at] = input.ConsumeIntegral<std::uint8_t>();
                break;
            case 1: // cut short
                frame.resize(at);
                break;
            case 2: // bytes put in, before the end marker or anywhere
            {
                const std::size_t where =
                    input.ConsumeBool() && frame.size() >= 2 ? frame.size() - 2 : at;
                const auto bytes =
                    input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 64));
                frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(where), bytes.begin(),
                             bytes.end());
                break;
            }
            default: // bytes lost, as a busy hub loses them
                frame.erase(
                    frame.begin() + static_cast<std::ptrdiff_t>(at),
                    frame.begin() +
                        static_cast<std::ptrdiff_t>(std::min(
                            frame.size(), at + input.ConsumeIntegralInRange<std::size_t>(1, 256))));
                break;
            }
        }
    }
    // Its own allocation, so that AddressSanitizer traps a read past the frame's end.
    std::vector<std::uint8_t> exact(frame.begin(), frame.end());
    exact.shrink_to_fit();
    const bool shown = decoder.Decode(exact.empty() ? nullptr : exact.data(), exact.size());
    if (shown && otherSize) {
        std::fprintf(stderr, "a frame of another size was shown\n");
        std::abort();
    }
    return 0;
}
