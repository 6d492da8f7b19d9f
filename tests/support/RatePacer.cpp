/*
 * Paces bytes with a token bucket. fill() adds the rate times the elapsed time, capped at the
 * capacity. waitFor() reports how long until enough tokens are held, and take() spends them as
 * bytes go out. An uncapped pacer does neither.
 */
#include "RatePacer.h"

#include <algorithm>
#include <cmath>

RatePacer::RatePacer(std::uint64_t bytesPerSecond, Clock::time_point start)
    : m_rate(static_cast<double>(bytesPerSecond)), m_last(start) {
    if (bytesPerSecond == 0) {
        return;
    }
    // At 1 MB/s the slice is 10000 bytes and the capacity max(10000, 20000) = 20000. At 100 B/s
    // the slice is 1 and the capacity is 2.
    m_slice = static_cast<std::size_t>(std::clamp<std::uint64_t>(bytesPerSecond / 100, 1, 16 * 1024));
    m_capacity = std::max(static_cast<double>(m_slice), m_rate / 50);
    m_tokens = static_cast<double>(m_slice);
}

void RatePacer::fill(Clock::time_point now) {
    if (now > m_last) {
        const double seconds = std::chrono::duration<double>(now - m_last).count();
        // The cap keeps idle time from building a burst; a clock that goes back adds nothing.
        m_tokens = std::min(m_capacity, m_tokens + seconds * m_rate);
        m_last = now;
    }
}

RatePacer::Clock::duration RatePacer::waitFor(std::size_t bytes, Clock::time_point now) {
    if (!capped()) {
        return Clock::duration::zero();
    }
    fill(now);
    // The request is cut to the capacity, so a large request waits only until the bucket is full,
    // never forever.
    const double wanted = std::min(static_cast<double>(bytes), m_capacity);
    if (m_tokens >= wanted) {
        return Clock::duration::zero();
    }
    const double seconds = (wanted - m_tokens) / m_rate;
    // Rounded up, so waiting exactly this long never leaves too few tokens.
    return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
}

void RatePacer::take(std::size_t bytes, Clock::time_point now) {
    if (!capped()) {
        return;
    }
    fill(now);
    // Tokens can go negative; the next waitFor then waits off the debt.
    m_tokens -= static_cast<double>(bytes);
}
