/*
 * Tests the status-string rules that the job list relies on, each fed literal inputs and mostly
 * driven by case tables that echo the input on failure. The rules cover which statuses count as
 * busy and when a slot is free. They also cover which pending row runs next, what a selected row
 * enables and what a double click does. The rest cover unique job keys, when progress is redrawn,
 * whether a finished file needs converting, and how status and size texts read.
 */
#include "core/jobs/JobRow.h"
#include "core/jobs/JobRules.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace JobRules;

TEST(JobRules, BusyAndSlots) {
    struct Case {
        const char *status;
        bool busy;
    };
    // Only Downloading and Converting texts, plus an empty or all-blank status, count as busy.
    const Case cases[] = {
        {"Downloading (43%)", true},
        {"Converting (1%)", true},
        {"", true},
        {"   ", true},
        {"Connectting...", false},
        {"Pending...", false},
        {"Finished! ", false},
        {"Cancelled!", false},
        {"Preparing...", false},
        {"Failed!", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsBusy(QString::fromLatin1(c.status)), c.busy) << c.status;
    }
    // SlotFree takes the running count and then the limit; a slot stays free while the count does
    // not exceed the limit, so 2 of 2 is free and 3 of 2 is not.
    EXPECT_TRUE(SlotFree(0, 0));
    EXPECT_TRUE(SlotFree(2, 2));
    EXPECT_FALSE(SlotFree(3, 2));
    EXPECT_FALSE(SlotFree(0, -1)); // no job limit chosen: nothing starts
}

TEST(JobRules, SchedulerTakesTheTopmostPendingRow) {
    // Returns the index of the first Pending... status, or -1 when there is none; in the last
    // list, busy row 0 is skipped and row 1 wins over the later pending rows.
    EXPECT_EQ(NextPendingRow({}), -1);
    EXPECT_EQ(NextPendingRow({QStringLiteral("Finished! "), QStringLiteral("Cancelled!")}), -1);
    EXPECT_EQ(NextPendingRow({QStringLiteral("Downloading (5%)"), QStringLiteral("Pending..."),
                              QStringLiteral("Pending..."), QStringLiteral("Pending...")}),
              1);
}

TEST(JobRules, SelectionRules) {
    struct Case {
        const char *status;
        bool start, stop, menuResume, menuStop, menuPlay, menuLocation, menuConvert;
    };
    // Busy statuses enable only stopping and all others enable starting; Cancelled! and Failed!
    // also drop Play and Location from the menu but keep Convert.
    const Case cases[] = {
        {"Downloading (43%)", false, true, false, true, false, false, false},
        {"", false, true, false, true, false, false, false},
        {"Connectting...", true, false, true, false, true, true, true},
        {"Pending...", true, false, true, false, true, true, true},
        {"Finished! ", true, false, true, false, true, true, true},
        {"Cancelled!", true, false, true, false, false, false, true},
        {"Failed!", true, false, true, false, false, false, true},
    };
    for (const auto &c : cases) {
        const Selection s = SelectionFor(QString::fromLatin1(c.status));
        EXPECT_EQ(s.start, c.start) << c.status;
        EXPECT_EQ(s.stop, c.stop) << c.status;
        // Location, remove and menu delete stay enabled for every status in the table.
        EXPECT_TRUE(s.location) << c.status;
        EXPECT_TRUE(s.remove) << c.status;
        EXPECT_EQ(s.menuResume, c.menuResume) << c.status;
        EXPECT_EQ(s.menuStop, c.menuStop) << c.status;
        EXPECT_EQ(s.menuPlay, c.menuPlay) << c.status;
        EXPECT_EQ(s.menuLocation, c.menuLocation) << c.status;
        EXPECT_TRUE(s.menuDelete) << c.status;
        EXPECT_EQ(s.menuConvert, c.menuConvert) << c.status;
    }
}

TEST(JobRules, DoubleClick) {
    struct Case {
        const char *status;
        DoubleClick action;
    };
    // Finished! plays, Cancelled! and Failed! restart, and every other status, blank included,
    // stops.
    const Case cases[] = {
        {"Downloading (5%)", DoubleClick::Stop},
        {"Converting (5%)", DoubleClick::Stop},
        {"Connectting...", DoubleClick::Stop},
        {"Preparing...", DoubleClick::Stop},
        {"Pending...", DoubleClick::Stop},
        {"Finished! ", DoubleClick::Play},
        {"Cancelled!", DoubleClick::Start},
        {"Failed!", DoubleClick::Start},
        {"", DoubleClick::Stop},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DoubleClickFor(QString::fromLatin1(c.status)), c.action) << c.status;
    }
}

TEST(JobRules, KeysAreUniqueAndStartWithKey) {
    QSet<QString> taken;
    const QTime t(15, 30, 12);
    auto exists = [&](const QString &k) { return taken.contains(k); };
    // Keys are Key plus the zero-padded HHmmss time; while the exists callback reports a clash,
    // _2, _3 and so on are tried, so 15:30:12 taken twice yields Key153012_3.
    const QString first = JobKey(t, exists);
    EXPECT_EQ(first, QStringLiteral("Key153012"));
    taken.insert(first);
    const QString second = JobKey(t, exists);
    EXPECT_EQ(second, QStringLiteral("Key153012_2"));
    taken.insert(second);
    EXPECT_EQ(JobKey(t, exists), QStringLiteral("Key153012_3"));
    EXPECT_EQ(JobKey(QTime(9, 5, 1), exists), QStringLiteral("Key090501"));
    EXPECT_EQ(TimeName(QTime(21, 4, 59)), QStringLiteral("210459"));
}

TEST(JobRules, ProgressOnlyOnStepsAboveOne) {
    struct Case {
        double cur, total;
        int last;
        std::optional<int> shown;
    };
    // A percent is returned only when the total is positive and it is more than one above the last
    // shown: 5 of 100 after 2 gives 5, while 3 after 2 gives nothing.
    const Case cases[] = {
        {50, 0, 0, std::nullopt},  // total unknown
        {1, 100, 0, std::nullopt}, // 1 %
        {2, 100, 0, 2},            // first update at 2 %
        {3, 100, 2, std::nullopt}, // grew by one
        {5, 100, 2, 5},
        {100, 100, 99, std::nullopt},
        {100, 100, 97, 100},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ProgressStep(c.cur, c.total, c.last), c.shown)
            << c.cur << "/" << c.total << " last " << c.last;
    }
}

TEST(JobRules, CompletionDecision) {
    struct Case {
        const char *file;
        const char *format;
        Completion kind;
    };
    // A matching extension, ignoring case, needs nothing; the original-format entry with another
    // extension gives Original; any other mismatch gives Convert.
    const Case cases[] = {
        {"/d/clip.mp4", "Zune MPEG-4 Video Standard (*.mp4)", Completion::AlreadyInFormat},
        {"/d/clip.flv", "Original Format(No Conversion)(*.flv)", Completion::AlreadyInFormat},
        {"/d/clip.FLV", "Original Format(No Conversion)(*.flv)", Completion::AlreadyInFormat},
        {"/d/clip.mp4", "Original Format(No Conversion)(*.flv)", Completion::Original},
        {"/d/clip.flv", "AVI - DivX Video Standard (*.avi)", Completion::Convert},
        {"/d/song.mp3", "WAV - Waveform Audio (*.wav)", Completion::Convert},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CompletionFor(QString::fromLatin1(c.file), QString::fromLatin1(c.format)), c.kind)
            << c.file;
    }
    EXPECT_EQ(OriginalFormatEntry(QStringLiteral("mp3")),
              QStringLiteral("Original Format(No Conversion)(*.mp3)"));
}

TEST(JobRules, StatusTexts) {
    struct Case {
        double gross, current;
        const char *status;
    };
    // Percent is current over gross, capped at 100, so 50 of 200 gives 25% and 250 of 200 gives
    // 100%; with a zero gross, 1 gives 1% and 60 gives 50%.
    const Case cases[] = {{0, 1, "Converting (1%)"},
                          {200, 50, "Converting (25%)"},
                          {200, 250, "Converting (100%)"},
                          {0, 60, "Converting (50%)"}};
    for (const auto &c : cases) {
        EXPECT_EQ(ConvertingStatus(c.gross, c.current), QString::fromLatin1(c.status));
    }
    EXPECT_EQ(DownloadingStatus(QStringLiteral("43%")), QStringLiteral("Downloading (43%)"));
    // Sizes show whole megabytes with two zero decimals, rounding halves to even: 12.4 MB gives
    // 12, 400 KB gives 0, 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(WholeSizeText(static_cast<std::int64_t>(12.4 * 1048576)), QStringLiteral("12.00MB"));
    EXPECT_EQ(WholeSizeText(400 * 1024), QStringLiteral("0.00MB"));
    EXPECT_EQ(WholeSizeText(static_cast<std::int64_t>(2.5 * 1048576)),
              QStringLiteral("2.00MB")); // half to even
    EXPECT_EQ(WholeSizeText(static_cast<std::int64_t>(3.5 * 1048576)), QStringLiteral("4.00MB"));
}
