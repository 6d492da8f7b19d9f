#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Paces one connection's body at a steady rate, as a token bucket: the body goes out in small
// slices, each as soon as the bucket holds enough for it, and the bucket fills at the rate. It
// holds at most 20 ms worth of bytes (and at least one slice), so a client that stopped reading
// for a while gets no long burst afterwards, and it starts with one slice, so the first bytes go at
// once. The clock is handed in, so the pacing can be followed without waiting.
class RatePacer {
public:
    using Clock = std::chrono::steady_clock;

    // No cap: every wait is 0 and the slice unbounded.
    RatePacer() = default;
    RatePacer(std::uint64_t bytesPerSecond, Clock::time_point start);

    bool capped() const { return m_rate > 0; }
    // The most bytes to hand on at once: about a hundredth of a second's worth, at most 16 KiB.
    std::size_t slice() const { return m_slice; }
    // How long after now the bucket holds bytes (at most one slice; 0: it does already).
    Clock::duration waitFor(std::size_t bytes, Clock::time_point now);
    // Takes bytes out of the bucket as they go out at now.
    void take(std::size_t bytes, Clock::time_point now);

private:
    void fill(Clock::time_point now);

    double m_rate = 0; // bytes per second
    double m_capacity = 0;
    double m_tokens = 0;
    std::size_t m_slice = SIZE_MAX;
    Clock::time_point m_last;
};
