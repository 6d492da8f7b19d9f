/*
 * Checks that a ResumePoint survives a round trip through its one-line text form, with a quoted
 * ETag or a date as validator, and that fromText refuses malformed text.
 */
#include "core/transfer/ResumePoint.h"

#include <gtest/gtest.h>

namespace {

TEST(ResumePoint, TextKeepsEverythingAndRefusesWhatDoesNotFit) {
    const ResumePoint point{"\"etag with spaces%\"", 1000, {{0, 10}, {500, 1000}}};
    const std::string text = point.toText();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(ResumePoint::fromText(text), point);
    // Missing spans 0-10 and 500-1000 of a 1000-byte body leave 1000 - 10 - 500 = 490 bytes done,
    // the highest of them ending at 500; with nothing missing, highestDone is the whole size, 7.
    EXPECT_EQ(point.doneBytes(), 490);
    EXPECT_EQ(point.highestDone(), 500);

    const ResumePoint dated{"Sat, 01 Jun 2024 12:00:00 GMT", 7, {}};
    EXPECT_EQ(ResumePoint::fromText(dated.toText()), dated);
    EXPECT_EQ(dated.highestDone(), 7);

    for (const char *bad : {"", "12", "12 \"e\"", "x \"e\" ", "100  0-10", "100 \"e\" 0-10,5-20",
                            "100 \"e\" 10-5", "100 \"e\" 90-101", "0 \"e\" ", "100 %4 ", "100 \"e\" 0-"}) {
        EXPECT_FALSE(ResumePoint::fromText(bad)) << bad;
    }
}

} // namespace
