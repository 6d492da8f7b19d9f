/*
 * Parses numbers and clock times from the encoder's status text by hand, without locale rules, and
 * rounds them to whole seconds.
 */
#include "core/convert/EncoderStatus.h"

#include <QList>

#include <cfenv>
#include <cmath>
#include <limits>

namespace EncoderStatus {

double readNumber(QStringView text) {
    double value = 0;
    double scale = 0; // 0 before the decimal point, then 0.1, 0.01, ...
    bool negative = false;
    bool started = false; // a sign, digit or point has been read
    // Blanks are skipped anywhere, even between digits, so " 1 2.5" reads as 12.5. A sign is
    // accepted only before anything else, and a second point ends the number. For "49.36": the
    // integer part gives 49, then 3 × 0.1 and 6 × 0.01 are added, giving 49.36.
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r')) {
            continue;
        }
        if (!started && (c == QLatin1Char('-') || c == QLatin1Char('+'))) {
            negative = c == QLatin1Char('-');
            started = true;
            continue;
        }
        if (c == QLatin1Char('.') && scale == 0) {
            scale = 0.1;
            started = true;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            break;
        }
        started = true;
        const int digit = c.unicode() - '0';
        if (scale == 0) {
            value = value * 10 + digit;
        } else {
            value += digit * scale;
            scale /= 10;
        }
    }
    return negative ? -value : value;
}

std::int32_t roundHalfEven(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The rounding mode is switched to nearest-even only for this call and then restored, so other
    // floating-point code keeps its own mode.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(mode);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(r);
}

std::int32_t durationSeconds(QStringView text) {
    const QList<QStringView> fields = text.split(QLatin1Char(':'));
    if (fields.size() < 3) {
        return 0;
    }
    // For 00:03:25.12 the sum is 0 × 3600 + 3 × 60 + 25.12 = 205.12, which rounds to 205. Any
    // fields after the third are ignored.
    return roundHalfEven(readNumber(fields[0]) * 3600 + readNumber(fields[1]) * 60 + readNumber(fields[2]));
}

} // namespace EncoderStatus
