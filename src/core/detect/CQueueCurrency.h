#pragma once

#include "core/settings/Currency.h"

#include <cstdint>
#include <functional>
#include <vector>

// The size history of the size gate: n slots of sizes, each with the millisecond tick of its last
// push or timed read. Slots are numbered 1 to n.
class CQueueCurrency {
public:
    // The platform's millisecond tick counter; it wraps like any 32-bit tick count.
    using TickSource = std::function<std::uint32_t()>;

    explicit CQueueCurrency(TickSource ticks = {});

    // n slots, all values 0, all stamps 0, Cursor 1.
    void Create(std::int32_t lngCount);
    // Moves every value one slot towards slot 1 (slot 1's value drops out), puts value in slot n
    // and stamps slot n.
    void Push(Currency value);
    // 1..n: that slot's value, nothing changes. 0: a timed read of the slot at Cursor (sets
    // ElapsedTime, re-stamps the slot, advances Cursor with wrap-around). Anything else: 0.
    Currency Peek(std::int32_t lngIndex);

    std::int32_t Count() const { return static_cast<std::int32_t>(m_values.size()); }
    std::int32_t Cursor() const { return m_cursor; }
    std::int32_t ElapsedTime() const { return m_elapsed; }
    std::uint32_t Stamp(std::int32_t index) const { return m_stamps.at(static_cast<std::size_t>(index - 1)); }

    // Milliseconds since the system started, as a wrapping 32-bit count.
    static std::uint32_t TickCount();

private:
    TickSource m_ticks;
    std::vector<Currency> m_values;
    std::vector<std::uint32_t> m_stamps;
    std::int32_t m_cursor = 1;
    std::int32_t m_elapsed = 0;
};
