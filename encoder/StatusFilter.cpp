/*
 * Splits FFmpeg's output into lines at each "\r" or "\n", rewrites the first "time=" clock in a
 * line to seconds, and passes each line on with its own ending. feed keeps an unfinished line in
 * m_partial across calls, and finish sends it with "\n" once the output has ended. Every line goes
 * through takeLine, which rewrites it and records the last non-blank line and the last line that
 * is neither a status line nor "Conversion failed!".
 */
#include "StatusFilter.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

bool isBlank(const std::string &line) {
    for (const char c : line) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Reads at least one digit at pos; false when there is none.
bool readDigits(std::string_view text, std::size_t &pos, std::int64_t &value, std::size_t &count) {
    value = 0;
    count = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // Only the first 12 digits are added, so the value stays far below the int64 limit. Later
        // digits still move pos and raise count, which the callers use to check field widths.
        if (count < 12) {
            value = value * 10 + (text[pos] - '0');
        }
        ++pos;
        ++count;
    }
    return count > 0;
}

} // namespace

std::string StatusFilter::clockToSeconds(std::string_view clock) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < clock.size() && clock[pos] == '-') {
        negative = true;
        ++pos;
    }
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t fraction = 0;
    std::size_t n = 0;
    if (!readDigits(clock, pos, hours, n) || pos >= clock.size() || clock[pos] != ':') {
        return {};
    }
    ++pos;
    // Hours may have any number of digits, but minutes and seconds need exactly two, so "1:2:03"
    // is rejected.
    if (!readDigits(clock, pos, minutes, n) || n != 2 || pos >= clock.size() || clock[pos] != ':') {
        return {};
    }
    ++pos;
    if (!readDigits(clock, pos, seconds, n) || n != 2) {
        return {};
    }
    std::size_t fractionDigits = 0;
    if (pos < clock.size() && clock[pos] == '.') {
        ++pos;
        readDigits(clock, pos, fraction, fractionDigits);
    }
    // Any text after the time rejects it, and rewriteLine then leaves the line as it was.
    if (pos != clock.size()) {
        return {};
    }
    // Hundredths, cut (FFmpeg prints two fraction digits; more would be cut the same way).
    std::int64_t hundredths = 0;
    if (fractionDigits == 1) {
        hundredths = fraction * 10;
    } else if (fractionDigits >= 2) {
        std::int64_t f = fraction;
        // Keeps the two leading digits of the (at most 12) stored ones: "123" has three digits, so
        // one division gives 12.
        for (std::size_t i = 2; i < fractionDigits && i < 12; ++i) {
            f /= 10;
        }
        hundredths = f;
    }
    // "01:02:03.5" gives 3723 whole seconds and 50 hundredths, so the result is "3723.50".
    const std::int64_t whole = hours * 3600 + minutes * 60 + seconds;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", negative ? "-" : "", static_cast<long long>(whole),
                  static_cast<long long>(hundredths));
    return text;
}

bool StatusFilter::isStatusLine(const std::string &line) {
    return line.find("time=") != std::string::npos &&
           (line.find("bitrate=") != std::string::npos || line.find("size=") != std::string::npos);
}

std::string StatusFilter::rewriteLine(const std::string &line) {
    const std::size_t at = line.find("time=");
    if (at == std::string::npos) {
        return line;
    }
    const std::size_t start = at + 5;
    std::size_t end = start;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) {
        ++end;
    }
    const std::string seconds = clockToSeconds(std::string_view(line).substr(start, end - start));
    if (seconds.empty()) {
        return line;
    }
    return line.substr(0, start) + seconds + line.substr(end);
}

std::string StatusFilter::takeLine(const std::string &line, char end) {
    std::string out = rewriteLine(line);
    if (!isBlank(out)) {
        m_lastLine = out;
        if (!isStatusLine(out) && out != "Conversion failed!") {
            m_reason = out;
        }
    }
    out += end;
    return out;
}

std::string StatusFilter::feed(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        // "\r\n" ends one line and then an empty one, which is passed on but never recorded, since
        // it is blank.
        if (c == '\r' || c == '\n') {
            out += takeLine(m_partial, c);
            m_partial.clear();
        } else {
            m_partial += c;
        }
    }
    return out;
}

std::string StatusFilter::finish() {
    // Nothing is held back, so no extra line ending is printed.
    if (m_partial.empty()) {
        return {};
    }
    std::string out = takeLine(m_partial, '\n');
    m_partial.clear();
    return out;
}
