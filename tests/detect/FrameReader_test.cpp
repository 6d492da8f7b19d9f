// Cutting a writer's byte stream into messages.
#include "core/detect/FrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The header comes from the reader itself, so the test never hard-codes the framing; the feed test
// below shows it is 4 bytes long.
std::string frame(const std::string &body) {
    return FrameReader::header(static_cast<std::uint32_t>(body.size())) + body;
}

struct Result {
    std::vector<std::string> messages;
    bool malformed = false;
    std::size_t largestHeld = 0;
};

// Feeds the stream in pieces of at most chunk bytes, taking messages out as they complete.
Result read(const std::string &stream, std::size_t chunk) {
    Result r;
    FrameReader reader;
    std::size_t pos = 0;
    std::string out;
    // Every complete message is drained before more bytes are fed, and reading stops on Malformed
    // or when the stream is used up with nothing left to return, so a cut-off frame at the end
    // gives neither a message nor an error.
    while (true) {
        const FrameReader::Status s = reader.next(out);
        if (s == FrameReader::Status::Message) {
            r.messages.push_back(out);
            continue;
        }
        if (s == FrameReader::Status::Malformed) {
            r.malformed = true;
            break;
        }
        if (pos == stream.size()) {
            break;
        }
        const std::size_t n = std::min(chunk, stream.size() - pos);
        // feed may accept fewer bytes than offered, so pos moves on by what it returns and the
        // rest is offered again on a later round.
        pos += reader.feed(stream.data() + pos, n);
        r.largestHeld = std::max(r.largestHeld, pos);
    }
    return r;
}

struct Case {
    const char *name;
    std::string stream;
    std::vector<std::string> messages;
    bool malformed;
};

class FrameTable : public ::testing::TestWithParam<Case> {};

TEST_P(FrameTable, CutsWholeMessagesAtAnyChunking) {
    const Case &c = GetParam();
    // Chunks of 1, 3 and 7 bytes split headers and bodies at many points, and 1 << 20 offers large
    // runs at once; every split must give the same messages.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1 << 20}}) {
        const Result r = read(c.stream, chunk);
        EXPECT_EQ(r.messages, c.messages) << c.name << " chunk " << chunk;
        EXPECT_EQ(r.malformed, c.malformed) << c.name << " chunk " << chunk;
    }
}

// A body of exactly kMaxMessage bytes, the longest the reader must still accept.
const std::string kMax(FrameReader::kMaxMessage, 'x');

// Once a frame is refused the reader yields nothing more, as NotUtf8 shows by losing "lost"; a
// header announcing kMaxMessage + 1 is refused on the header alone, before any body bytes arrive.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameTable,
    ::testing::Values(Case{"One", frame("GET / HTTP/1.1\r\n\r\n"), {"GET / HTTP/1.1\r\n\r\n"}, false},
                      Case{"TwoInARow", frame("a") + frame("bc"), {"a", "bc"}, false},
                      Case{"Empty", frame("") + frame("z"), {"", "z"}, false},
                      Case{"Multibyte",
                           frame("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"),
                           {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
                           false},
                      Case{"HalfAHeader", std::string("\0\0", 2), {}, false},
                      Case{"HalfABody", frame("abcdef").substr(0, 7), {}, false},
                      Case{"LargestAllowed", frame(kMax) + frame("next"), {kMax, "next"}, false},
                      Case{"TooLongIsRefusedAtItsHeader",
                           frame("ok") + FrameReader::header(FrameReader::kMaxMessage + 1),
                           {"ok"},
                           true},
                      Case{"LengthOfAllOnes", std::string("\xff\xff\xff\xff", 4) + "abc", {}, true},
                      Case{"NotUtf8", frame("ok") + frame("\xff") + frame("lost"), {"ok"}, true},
                      Case{"OverlongSlash", frame("\xc0\xaf"), {}, true},
                      Case{"Surrogate", frame("\xed\xa0\x80"), {}, true},
                      Case{"PastTheLastCodePoint", frame("\xf4\x90\x80\x80"), {}, true},
                      Case{"CutSequence", frame("ab\xe2\x82"), {}, true}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// feed stops at the end of the current frame: the 4 header bytes, then the 3 body bytes of "abc",
// then nothing while room() is 0; taking the message out with next() opens room for the 4 bytes of
// the next header.
TEST(FrameReader, HoldsNoMoreThanOneFrameWhateverTheWriterSends) {
    FrameReader reader;
    const std::string stream = frame("abc") + frame("defg");
    // Offered everything at once, it takes the header, then the body, then no more.
    EXPECT_EQ(reader.feed(stream.data(), stream.size()), 4u);
    EXPECT_EQ(reader.feed(stream.data() + 4, stream.size() - 4), 3u);
    EXPECT_EQ(reader.room(), 0u);
    EXPECT_EQ(reader.feed(stream.data() + 7, stream.size() - 7), 0u);
    std::string out;
    EXPECT_EQ(reader.next(out), FrameReader::Status::Message);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(reader.room(), 4u);
}

// 10u << 20 is 10 MiB; the loop ends when room() falls to 0, which happens right after the
// oversize header, so exactly 4 bytes are taken and none of the body is ever buffered.
TEST(FrameReader, ATenMebibyteMessageIsRefusedWithoutHoldingIt) {
    const std::string big = frame(std::string(10u << 20, 'a'));
    FrameReader reader;
    std::size_t taken = 0;
    while (taken < big.size() && reader.room() > 0) {
        taken += reader.feed(big.data() + taken, std::min<std::size_t>(65536, big.size() - taken));
    }
    EXPECT_TRUE(reader.malformed());
    EXPECT_EQ(taken, 4u); // the header alone
    std::string out;
    EXPECT_EQ(reader.next(out), FrameReader::Status::Malformed);
}

} // namespace
