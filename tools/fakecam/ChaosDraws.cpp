/*
 * Hashes schedule, kind and count into a number that depends on no earlier draw, then reduces it
 * by modulo to odds, ranges and a shuffled order of sizes.
 */
#include "ChaosDraws.h"

#include <utility>

namespace fakecam {

namespace {

uint64_t g_schedule = 0;

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

} // namespace

void UseSchedule(uint64_t number) { g_schedule = number; }

// The kind fills the top byte, so two kinds never hash the same input while counts stay below
// 2^56.
uint64_t DrawNumber(Draw kind, uint64_t count) { return Mix(g_schedule ^ Mix(kind << 56 ^ count)); }

bool OneIn(Draw kind, uint64_t count, uint64_t n) { return DrawNumber(kind, count) % n == 0; }

int64_t Between(Draw kind, uint64_t count, int64_t lo, int64_t hi)
{
    // Needs hi >= lo; with 0 and 4 the remainder is taken by 5, giving 0 to 4.
    return lo + int64_t(DrawNumber(kind, count) % uint64_t(hi - lo + 1));
}

Size ChaosSize(uint64_t open)
{
    int order[kChaosSizeCount];
    for (int i = 0; i < kChaosSizeCount; ++i)
        order[i] = i;
    // Opens 5 to 9 are all round 1 and rebuild the same shuffle, so each size comes up once among
    // them.
    const uint64_t round = open / kChaosSizeCount;
    for (int i = kChaosSizeCount - 1; i > 0; --i)
        std::swap(order[i], order[Between(kDrawSize, round * kChaosSizeCount + uint64_t(i), 0, i)]);
    return kChaosSizes[order[open % kChaosSizeCount]];
}

} // namespace fakecam
