// The size history and the size gate's decision, on a clock the tests move by hand.
#include "core/detect/CQueueCurrency.h"
#include "core/detect/SizeGate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

Currency bytes(std::int64_t n) {
    return Currency::fromBytes(n);
}

struct Clock {
    std::uint32_t now = 1000000;
    CQueueCurrency::TickSource source() {
        return [this] { return now; };
    }
};

TEST(CQueueCurrency, PushShiftsTowardsTheFirstSlotAndPeekReadsSlots) {
    Clock clock;
    CQueueCurrency q(clock.source());
    q.Create(3);
    EXPECT_EQ(q.Count(), 3);
    EXPECT_EQ(q.Cursor(), 1);
    q.Push(bytes(10));
    clock.now += 5;
    q.Push(bytes(20));
    EXPECT_EQ(q.Peek(1), bytes(0));
    EXPECT_EQ(q.Peek(2), bytes(10));
    EXPECT_EQ(q.Peek(3), bytes(20));
    // Stamps stay with their slots; only the last slot is stamped by a push.
    EXPECT_EQ(q.Stamp(1), 0u);
    EXPECT_EQ(q.Stamp(2), 0u);
    EXPECT_EQ(q.Stamp(3), clock.now);
    EXPECT_EQ(q.Cursor(), 1); // indexed reads change nothing
    q.Push(bytes(30));
    q.Push(bytes(40));
    EXPECT_EQ(q.Peek(1), bytes(20));
    EXPECT_EQ(q.Peek(3), bytes(40));
    EXPECT_EQ(q.Peek(4), bytes(0));
    EXPECT_EQ(q.Peek(-1), bytes(0));
}

TEST(CQueueCurrency, TimedReadsMeasureRestampAndWrap) {
    Clock clock;
    CQueueCurrency q(clock.source());
    q.Create(2);
    q.Push(bytes(7)); // slot 2 stamped at 1000000
    clock.now += 300;
    EXPECT_EQ(q.Peek(0), bytes(0)); // slot 1, never stamped
    EXPECT_EQ(q.ElapsedTime(), 1000300);
    EXPECT_EQ(q.Cursor(), 2);
    EXPECT_EQ(q.Peek(0), bytes(7)); // slot 2
    EXPECT_EQ(q.ElapsedTime(), 300);
    EXPECT_EQ(q.Cursor(), 1);
    clock.now += 50;
    q.Peek(0);
    EXPECT_EQ(q.ElapsedTime(), 50); // slot 1 was re-stamped by its read
}

TEST(CQueueCurrency, ElapsedTimeIsRightAcrossTheTickCounterWrap) {
    Clock clock;
    clock.now = 0xFFFFFF00u;
    CQueueCurrency q(clock.source());
    q.Create(1);
    q.Push(bytes(1));
    clock.now += 0x200; // wrapped
    q.Peek(0);
    EXPECT_EQ(q.ElapsedTime(), 0x200);
}

struct LimitCase {
    bool adFilter;
    const char *seconds;
    const char *url;
    std::int64_t dropped; // the largest size dropped
};

TEST(SizeGate, LimitByFilterTypeAndDuration) {
    const LimitCase rows[] = {
        {true, "10", "http://quillo.com/a.flv", 597330},
        {true, "10", "http://quillo.com/a.mp3", 71680},
        {true, "10", "http://quillo.com/a.WMA", 71680},
        {true, "10", "http://quillo.com/a.mp3?x=1", 597330}, // the extension is "mp3?x=1"
        {true, "10", "http://quillo.com/mp3", 597330},       // "com/mp3" after the last dot
        {true, "1", "http://quillo.com/a.mp4", 59733},
        {true, "200", "http://quillo.com/a.mp4", 11946600},
        {true, " 20 seconds", "http://quillo.com/a.mp4", 1194660},
        {true, "abc", "http://quillo.com/a.mp4", 0},
        {false, "10", "http://quillo.com/a.mp3", 204800},
        {false, "abc", "http://quillo.com/a.flv", 204800},
    };
    for (const auto &r : rows) {
        const Currency limit =
            SizeGate::SizeLimit(r.adFilter, QString::fromUtf8(r.seconds), QString::fromUtf8(r.url));
        EXPECT_EQ(limit, bytes(r.dropped)) << r.url << " " << r.seconds;
        Clock clock;
        CQueueCurrency q(clock.source());
        q.Create(2);
        EXPECT_FALSE(SizeGate::Accepts(q, bytes(r.dropped), limit)) << r.url;
        EXPECT_TRUE(SizeGate::Accepts(q, bytes(r.dropped + 1), limit)) << r.url;
    }
}

TEST(SizeGate, FractionalDurationKeepsFourDecimals) {
    // 59733 * 10.5 = 627196.5
    const Currency limit =
        SizeGate::SizeLimit(true, QStringLiteral("10.5"), QStringLiteral("http://q/a.flv"));
    EXPECT_EQ(limit, Currency::fromScaled(6271965000));
    Clock clock;
    CQueueCurrency q(clock.source());
    q.Create(2);
    EXPECT_FALSE(SizeGate::Accepts(q, bytes(627196), limit));
    EXPECT_TRUE(SizeGate::Accepts(q, bytes(627197), limit));
}

TEST(SizeGate, ZeroNeverPasses) {
    Clock clock;
    CQueueCurrency q(clock.source());
    q.Create(2);
    EXPECT_FALSE(SizeGate::Accepts(q, bytes(0),
                                   SizeGate::SizeLimit(true, QStringLiteral("abc"), QStringLiteral("a"))));
}

// Sizes arriving at the gate (ms after the previous one) and whether each is offered.
struct Arrival {
    std::uint32_t after;
    std::int64_t size;
    bool offered;
};

class RepeatTable : public ::testing::TestWithParam<std::vector<Arrival>> {};

TEST_P(RepeatTable, RepeatsWithinTheWindowAreDropped) {
    Clock clock;
    CQueueCurrency q(clock.source());
    q.Create(SizeGate::kHistorySlots);
    const Currency limit = bytes(1000);
    int i = 0;
    for (const Arrival &a : GetParam()) {
        clock.now += a.after;
        EXPECT_EQ(SizeGate::Accepts(q, bytes(a.size), limit), a.offered) << "arrival " << i;
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RepeatTable,
    ::testing::Values(
        // Two URLs of the same size within a few seconds: one dialog.
        std::vector<Arrival>{{0, 5000, true}, {3000, 5000, false}},
        // The same size once the window has passed is offered again.
        std::vector<Arrival>{{0, 5000, true}, {8000, 5000, true}},
        std::vector<Arrival>{{0, 5000, true}, {7999, 5000, false}},
        // Either of the last two accepted sizes counts.
        std::vector<Arrival>{{0, 5000, true}, {100, 6000, true}, {100, 5000, false}, {100, 6000, false}},
        // A third size pushes the oldest out.
        std::vector<Arrival>{{0, 5000, true}, {100, 6000, true}, {100, 7000, true}, {100, 5000, true}},
        // A small size never reaches the history, so it refreshes nothing.
        std::vector<Arrival>{{0, 5000, true}, {5000, 10, false}, {5000, 5000, true}},
        // Every check that reaches the history renews the stamps it reads.
        std::vector<Arrival>{{0, 5000, true}, {5000, 6000, true}, {5000, 5000, false}}));

} // namespace
