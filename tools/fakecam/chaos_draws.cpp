/*
 * Makes repeatable draws by hashing the schedule number, the kind of draw and a count. No draw
 * changes any state, so their order does not matter.
 */
#include "chaos_draws.h"

#include <utility>

namespace fakecam {

namespace {

uint64_t g_schedule = 0;

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

} // namespace

void use_schedule(uint64_t number) { g_schedule = number; }

uint64_t draw(Draw kind, uint64_t count) { return mix(g_schedule ^ mix(kind << 56 ^ count)); }

bool one_in(Draw kind, uint64_t count, uint64_t n) { return draw(kind, count) % n == 0; }

// Both ends can be drawn: 0 to 4 takes the hash modulo 5.
int64_t between(Draw kind, uint64_t count, int64_t lo, int64_t hi)
{
    return lo + int64_t(draw(kind, count) % uint64_t(hi - lo + 1));
}

// Shuffles the sizes anew each round, so a round gives each entry once: with 4 entries, open 6
// takes place 2 of round 1.
Size chaos_size(uint64_t open)
{
    int order[kChaosSizeCount];
    for (int i = 0; i < kChaosSizeCount; ++i)
        order[i] = i;
    const uint64_t round = open / kChaosSizeCount;
    for (int i = kChaosSizeCount - 1; i > 0; --i)
        std::swap(order[i], order[between(kDrawSize, round * kChaosSizeCount + uint64_t(i), 0, i)]);
    return kChaosSizes[order[open % kChaosSizeCount]];
}

} // namespace fakecam
