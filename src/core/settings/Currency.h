#pragma once

#include <QMetaType>

#include <compare>
#include <cstdint>
#include <limits>

// A byte count as it crosses the downloader's interface: a signed 64-bit fixed-point number with
// four decimals. Receivers take toDouble() before they divide, so a ratio of two counts is never
// an integer division.
class Currency {
public:
    static constexpr std::int64_t kScale = 10000;

    constexpr Currency() = default;

    // Whole bytes; counts beyond what the fixed point holds (about 900 TB) are clamped.
    static constexpr Currency fromBytes(std::int64_t bytes) {
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / kScale;
        if (bytes > limit) {
            bytes = limit;
        } else if (bytes < -limit) {
            bytes = -limit;
        }
        return fromScaled(bytes * kScale);
    }
    static constexpr Currency fromScaled(std::int64_t scaled) {
        Currency c;
        c.m_scaled = scaled;
        return c;
    }

    constexpr std::int64_t scaled() const { return m_scaled; }
    // The whole part (the fraction is cut off).
    constexpr std::int64_t wholeBytes() const { return m_scaled / kScale; }
    constexpr double toDouble() const { return static_cast<double>(m_scaled) / static_cast<double>(kScale); }
    constexpr bool isZero() const { return m_scaled == 0; }

    constexpr auto operator<=>(const Currency &) const = default;

private:
    std::int64_t m_scaled = 0;
};

Q_DECLARE_METATYPE(Currency)
