#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a download's spool holds so far, enough to go on from there later: the body's identity as
// the server named it, its size and the byte ranges still missing. Everything outside the missing
// ranges is in the spool, written from a body of that identity.
struct ResumePoint {
    struct Span {
        std::int64_t from = 0; // first byte
        std::int64_t to = 0;   // one past the last byte
        bool operator==(const Span &) const = default;
    };

    // The validator sent back in If-Range: the strong ETag (with its quotes) or, failing that, the
    // Last-Modified date. Empty: the server named neither, and the bytes cannot be trusted to
    // belong to what it serves later.
    std::string validator;
    std::int64_t total = 0;    // the body's size; 0 while unknown
    std::vector<Span> missing; // sorted, not overlapping, inside [0, total)

    bool operator==(const ResumePoint &) const = default;

    // Whether a later run may go on from here: the body is named and sized and the ranges fit it.
    bool usable() const;
    // The bytes the spool already holds.
    std::int64_t doneBytes() const;
    // Where the last byte the spool must hold for this point ends (0 when it holds none).
    std::int64_t highestDone() const;

    // One line for the job store: "<total> <validator, percent-encoded> <from>-<to>,<from>-<to>".
    // An empty point gives an empty text.
    std::string toText() const;
    // The point toText wrote, or nothing when text is empty, malformed or not usable.
    static std::optional<ResumePoint> fromText(std::string_view text);
};
