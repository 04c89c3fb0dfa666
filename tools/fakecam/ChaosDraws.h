// Part of the simulated camera (libfakecam.so): the draws of its chaos mode.
#pragma once

#include <cstdint>
#include <iterator>

namespace fakecam {

// Chaos: each fault is drawn from the schedule number and a count (of opens, calls or frames) by a
// hash, not from one running generator, so that a program that makes one call more or less
// somewhere still meets the same faults everywhere else.
enum Draw : uint64_t {
    kDrawBusy,
    kDrawSize,
    kDrawFormat,
    kDrawFps,
    kDrawNoSpaceForGood,
    kDrawNoSpace,
    kDrawBroken,
    kDrawBrokenAfter,
    kDrawUnplug,
    kDrawUnplugAfter,
    kDrawReplugDelay,
    kDrawInterrupt,
    kDrawIoOnce,
    kDrawFrame,
    kDrawStall,
    kDrawStallLength,
    kDrawBrokenEachStart,
};

// The schedule number the draws are made from, from now on.
void UseSchedule(uint64_t number);

// A number drawn for this kind of draw and its count.
uint64_t DrawNumber(Draw kind, uint64_t count);
// Whether a draw comes out as one in n.
bool OneIn(Draw kind, uint64_t count, uint64_t n);
// From lo to hi, both included.
int64_t Between(Draw kind, uint64_t count, int64_t lo, int64_t hi);

// The sizes a camera of this kind offers. Each run of as many opens goes through all of them
// in an order of its own, so that a short run meets the largest too.
struct Size {
    int width, height;
};
constexpr Size kChaosSizes[] = {{160, 120}, {320, 240}, {328, 242}, {640, 480}, {1280, 720}};
constexpr int kChaosSizeCount = int(std::size(kChaosSizes));

// The size of the camera at this open, from its first.
Size ChaosSize(uint64_t open);

} // namespace fakecam
