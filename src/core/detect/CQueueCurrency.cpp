/*
 * Keeps a fixed-size shift queue of sizes, each slot with its own tick stamp. Push adds at the
 * end, while Peek(0) walks the slots in a circle and measures the time since each slot was last
 * pushed or visited. Until Create makes slots, Push does nothing and Peek returns a zero value.
 */
#include "core/detect/CQueueCurrency.h"

#include <time.h>

// An empty TickSource falls back to TickCount; passing one in replaces the clock.
CQueueCurrency::CQueueCurrency(TickSource ticks)
    : m_ticks(ticks ? std::move(ticks) : TickSource(&TickCount)) {}

std::uint32_t CQueueCurrency::TickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Truncating to 32 bits makes the count wrap about every 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

void CQueueCurrency::Create(std::int32_t lngCount) {
    const auto n = static_cast<std::size_t>(lngCount > 0 ? lngCount : 0);
    m_values.assign(n, Currency());
    m_stamps.assign(n, 0);
    m_cursor = 1;
    m_elapsed = 0;
}

void CQueueCurrency::Push(Currency value) {
    if (m_values.empty()) {
        return;
    }
    // Only the values shift. The stamps stay with their slots, and only slot n is re-stamped.
    for (std::size_t i = 0; i + 1 < m_values.size(); ++i) {
        m_values[i] = m_values[i + 1];
    }
    m_values.back() = value;
    m_stamps.back() = m_ticks();
}

Currency CQueueCurrency::Peek(std::int32_t lngIndex) {
    if (lngIndex >= 1 && lngIndex <= Count()) {
        return m_values[static_cast<std::size_t>(lngIndex - 1)];
    }
    if (lngIndex != 0 || m_values.empty()) {
        return Currency();
    }
    const auto slot = static_cast<std::size_t>(m_cursor - 1);
    const std::uint32_t now = m_ticks();
    // Unsigned difference, then signed: right across the wrap of the tick counter.
    m_elapsed = static_cast<std::int32_t>(now - m_stamps[slot]);
    m_stamps[slot] = now;
    const Currency value = m_values[slot];
    // With three slots, Cursor runs 1, 2, 3, 1, and so on.
    m_cursor = m_cursor >= Count() ? 1 : m_cursor + 1;
    return value;
}
