#pragma once

#include <cstdint>

// Deterministic, so that a failing seed can be run again on its own.
class SeededRandom {
public:
    explicit SeededRandom(std::uint32_t seed)
        : m_state(seed * 2654435761u + 12345u)
    {
    }
    // 0 .. bound - 1
    std::int64_t below(std::int64_t bound)
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return std::int64_t((m_state >> 33) % std::uint64_t(bound));
    }
    std::int64_t between(std::int64_t low, std::int64_t high) { return low + below(high - low + 1); }
    bool chance(int inEvery) { return below(inEvery) == 0; }

private:
    std::uint64_t m_state;
};
