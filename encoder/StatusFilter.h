#pragma once

#include <string>
#include <string_view>

// Turns FFmpeg's status text into the form the program reads: each "time=HH:MM:SS.cc" becomes
// "time=" and the position in seconds ("time=49.36"); every other text passes unchanged. Lines end
// with "\r" (status) or "\n"; text is passed on line by line, as soon as a line is complete.
class StatusFilter {
public:
    // The text to print for these bytes (complete lines only; the rest waits for more).
    std::string feed(std::string_view bytes);
    // The text still held back at the end of the output.
    std::string finish();

    // The last line that says something: not a status line, not FFmpeg's closing
    // "Conversion failed!", not blank. Empty when there was none.
    const std::string &reason() const { return m_reason; }
    // The last non-blank line passed on.
    const std::string &lastLine() const { return m_lastLine; }

    // One line (without its end) in the program's form.
    static std::string rewriteLine(const std::string &line);
    // "HH:MM:SS.cc" (any number of hour digits, an optional sign) as seconds with two decimals;
    // empty text when it is not such a time.
    static std::string clockToSeconds(std::string_view clock);
    static bool isStatusLine(const std::string &line);

private:
    std::string takeLine(const std::string &line, char end);

    std::string m_partial;
    std::string m_reason;
    std::string m_lastLine;
};
