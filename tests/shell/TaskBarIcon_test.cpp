/*
 * Drives the tray icon control against a recording fake notification area and a manual clock,
 * checking which picture it shows, when it adds or removes itself, how flashing and frame
 * animation alternate pictures as the clock advances, how the tip is cut, how mouse messages map
 * to signals, and how properties are saved and read back. The fixture hands the fake to the
 * control and keeps a raw pointer to it, and it names the shown picture by matching cache keys
 * against five test pictures.
 */
#include "ui/shell/TaskBarIcon.h"
#include "support/FakeNotifyArea.h"
#include "support/ManualClock.h"

#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each call makes a new icon-type picture, and shown() tells the test pictures apart by the cache
// key of that icon.
Picture icon(Qt::GlobalColor color) {
    QPixmap p(16, 16);
    p.fill(color);
    return Picture::fromIcon(QIcon(p));
}

// A picture of bitmap type, which the control refuses as base icon, flash icon and animation
// frame.
Picture bitmap() {
    QPixmap p(16, 16);
    p.fill(Qt::gray);
    return Picture::fromBitmap(p);
}

// A tray icon on a recording notification area and a clock the test moves.
class TrayIconTest : public ::testing::Test {
protected:
    TrayIconTest() {
        auto fake = std::make_unique<FakeNotifyArea>();
        // Keeps a raw pointer to the fake before its ownership moves into the control; it stays
        // valid as long as tray does.
        area = fake.get();
        tray = std::make_unique<TaskBarIcon>(nullptr, std::move(fake), &clock);
    }
    // The icon shown now, by which of the test pictures it is.
    char shown() const {
        const qint64 key = tray->ShownIcon().cacheKey();
        EXPECT_EQ(area->icon.cacheKey(), key) << "the notification area shows what the control says";
        for (const auto &[name, p] : {std::pair{'B', base}, {'F', flash}, {'1', f1}, {'2', f2}, {'3', f3}}) {
            if (p.icon().cacheKey() == key) {
                return name;
            }
        }
        // '?' means the shown picture is none of the five test pictures.
        return '?';
    }
    // Advances the clock n times by ms and appends the shown picture's letter after each step, so
    // "FBFBF" is five steps.
    std::string ticks(int n, int ms = 500) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            clock.advance(ms);
            out += shown();
        }
        return out;
    }

    // Declared before tray, so it is destroyed after the control that holds its address.
    ManualClock clock;
    FakeNotifyArea *area;
    std::unique_ptr<TaskBarIcon> tray;
    Picture base = icon(Qt::blue);
    Picture flash = icon(Qt::red);
    Picture f1 = icon(Qt::green), f2 = icon(Qt::yellow), f3 = icon(Qt::cyan);
};

TEST_F(TrayIconTest, EnablingNeedsAnIcon) {
    tray->setEnabled(true);
    // Without a base icon the switch stays off; a bitmap base icon counts as none, and neither
    // attempt reaches the notification area.
    EXPECT_FALSE(tray->Enabled());
    tray->setBaseIcon(bitmap());
    tray->setEnabled(true);
    EXPECT_FALSE(tray->Enabled());
    EXPECT_TRUE(area->calls.isEmpty());

    tray->setBaseIcon(base);
    tray->setEnabled(true);
    EXPECT_TRUE(tray->Enabled());
    // Only now is the icon added, by exactly one call.
    EXPECT_EQ(area->calls, QStringList{"add"});
    EXPECT_EQ(shown(), 'B');
}

TEST_F(TrayIconTest, ANonIconBaseIconRemovesTheIcon) {
    tray->setBaseIcon(base);
    tray->setEnabled(true);
    tray->setBaseIcon(bitmap());
    EXPECT_FALSE(tray->Enabled());
    // Setting a bitmap base icon while shown disables the control and removes the icon, yet the
    // bitmap is still kept as BaseIcon.
    EXPECT_FALSE(area->present);
    EXPECT_EQ(tray->BaseIcon().type(), Picture::Bitmap);
}

TEST_F(TrayIconTest, ANewBaseIconShowsAtOnceUnlessFlashing) {
    tray->setBaseIcon(flash);
    tray->setEnabled(true);
    tray->setBaseIcon(base);
    EXPECT_EQ(shown(), 'B');
    tray->setFlashIcon(flash);
    tray->setFlash(true);
    // One clock step into flashing the flash picture is showing, so the new base icon is stored
    // but not shown.
    clock.advance(500);
    tray->setBaseIcon(f1);
    EXPECT_EQ(shown(), 'F') << "flashing keeps its own picture";
}

TEST_F(TrayIconTest, FlashAlternatesBeginningWithTheFlashIcon) {
    tray->setBaseIcon(base);
    tray->setFlashIcon(flash);
    tray->setEnabled(true);
    tray->setFlashTime(200);
    tray->setFlash(true);
    ASSERT_TRUE(tray->Flash());
    // With a 200 ms flash time each step toggles, the first step showing the flash picture.
    EXPECT_EQ(ticks(5, 200), "FBFBF");
    tray->setFlash(false);
    // Stopping returns to the base picture at once, and further steps change nothing.
    EXPECT_EQ(shown(), 'B');
    EXPECT_EQ(ticks(2), "BB");
    // A new start begins with the flash icon again.
    tray->setFlash(true);
    EXPECT_EQ(ticks(2, 200), "FB");
}

TEST_F(TrayIconTest, FlashIsRefusedWhenItCannotRun) {
    struct Case {
        const char *why;
        bool enabled;
        bool withFlashIcon;
        bool animating;
    };
    // Each case removes one condition flashing needs: the control enabled, a flash icon, and no
    // animation running.
    for (const Case &c : {Case{"not enabled", false, true, false}, Case{"no flash icon", true, false, false},
                          Case{"animating", true, true, true}}) {
        auto fake = std::make_unique<FakeNotifyArea>();
        // A fresh control per case, on its own fake area, sharing only the clock.
        TaskBarIcon t(nullptr, std::move(fake), &clock);
        t.setBaseIcon(base);
        t.setEnabled(c.enabled);
        if (c.withFlashIcon) {
            t.setFlashIcon(flash);
        }
        if (c.animating) {
            t.setAddIcon(f1);
            t.setAnimate(true);
            ASSERT_TRUE(t.Animate());
        }
        t.setFlash(true);
        EXPECT_FALSE(t.Flash()) << c.why;
    }
}

TEST_F(TrayIconTest, ANonIconFlashIconStopsFlashing) {
    tray->setBaseIcon(base);
    tray->setFlashIcon(flash);
    tray->setEnabled(true);
    tray->setFlash(true);
    tray->setFlashIcon(bitmap());
    EXPECT_FALSE(tray->Flash());
    EXPECT_EQ(shown(), 'B');
}

TEST_F(TrayIconTest, FramesAnimateInOrderAndWrap) {
    tray->setBaseIcon(base);
    tray->setEnabled(true);
    tray->setAnimate(true);
    EXPECT_FALSE(tray->Animate()) << "no frames yet";
    for (const Picture &p : {f1, bitmap(), f2, f3}) {
        tray->setAddIcon(p);
    }
    // Three icons were added and the bitmap was skipped, so the count is 3, not 4.
    EXPECT_EQ(tray->PictureIndex(), 3) << "a bitmap is no frame";
    tray->setAnimationTime(100);
    tray->setAnimate(true);
    // Each 100 ms step moves to the next frame, wrapping from the third back to the first.
    EXPECT_EQ(ticks(7, 100), "1231231");
    tray->setFlash(true);
    EXPECT_FALSE(tray->Flash()) << "one of the two at a time";
    tray->setAnimate(false);
    // Stopping the animation shows the base picture again at once.
    EXPECT_EQ(shown(), 'B');
}

TEST_F(TrayIconTest, ResetIconsLeavesARunningAnimationShowingNothingNew) {
    tray->setBaseIcon(base);
    tray->setEnabled(true);
    tray->setAddIcon(f1);
    tray->setAddIcon(f2);
    tray->setAnimate(true);
    EXPECT_EQ(ticks(1), "1");
    tray->ResetIcons();
    EXPECT_EQ(tray->PictureIndex(), 0);
    EXPECT_TRUE(tray->Animate());
    // ResetIcons empties the frame list but leaves the animation on, and the shown picture stays
    // frame 1 however many steps pass.
    EXPECT_EQ(ticks(3), "111");
}

TEST_F(TrayIconTest, DisablingStopsEverythingAndRemovesTheIcon) {
    tray->setBaseIcon(base);
    tray->setFlashIcon(flash);
    tray->setEnabled(true);
    tray->setFlash(true);
    tray->setEnabled(false);
    EXPECT_FALSE(tray->Flash());
    EXPECT_FALSE(area->present);
    area->calls.clear();
    // 2000 ms is long enough for any timer still running to have called the area.
    clock.advance(2000);
    EXPECT_TRUE(area->calls.isEmpty()) << "no timer runs on";
}

TEST_F(TrayIconTest, PictureIndexRefusesWrites) {
    tray->setAddIcon(f1);
    // PictureIndex is read-only: setProperty refuses the write and the count stays at the one
    // frame added, while FlashTime accepts its write.
    EXPECT_FALSE(tray->setProperty("PictureIndex", 7));
    EXPECT_EQ(tray->property("PictureIndex").toInt(), 1);
    EXPECT_TRUE(tray->setProperty("FlashTime", 300));
    EXPECT_EQ(tray->FlashTime(), 300);
}

TEST_F(TrayIconTest, TheTipKeeps63CharactersAndReachesOnlyAShownIcon) {
    const QString longTip(70, QLatin1Char('x'));
    tray->setTip(longTip);
    // A tip set before any icon is shown is only stored; it reaches the area, cut to 63
    // characters, when the icon is added.
    EXPECT_TRUE(area->calls.isEmpty());
    tray->setBaseIcon(base);
    tray->setEnabled(true);
    EXPECT_EQ(area->tip, QString(63, QLatin1Char('x')));
    tray->setTip(QStringLiteral("on"));
    EXPECT_EQ(area->tip, QStringLiteral("on"));
    EXPECT_EQ(tray->Tip(), QStringLiteral("on"));
}

TEST_F(TrayIconTest, MouseMessagesRaiseTheirEvents) {
    QStringList raised;
    QObject::connect(tray.get(), &TaskBarIcon::LeftClick,
                     [&](int, int, double x) { raised << QString("L%1").arg(x); });
    QObject::connect(tray.get(), &TaskBarIcon::LeftDbClick, [&] { raised << "LL"; });
    QObject::connect(tray.get(), &TaskBarIcon::RightClick, [&] { raised << "R"; });
    QObject::connect(tray.get(), &TaskBarIcon::RightDbClick, [&] { raised << "RR"; });
    QObject::connect(tray.get(), &TaskBarIcon::MouseMove, [&] { raised << "M"; });
    // Presses (513, 516), the middle button (519-521) and anything else raise nothing.
    for (const int message : {512, 513, 514, 515, 516, 517, 518, 519, 520, 521, 0}) {
        emit area->mouseMessage(message);
    }
    // Going by the order raised, 512 gives MouseMove, 514 LeftClick, 515 LeftDbClick, 517
    // RightClick and 518 RightDbClick.
    EXPECT_EQ(raised, (QStringList{"M", "L514", "LL", "R", "RR"}));
}

TEST_F(TrayIconTest, StoredPropertiesAreReadWithoutActing) {
    TaskBarIcon other(nullptr, std::make_unique<FakeNotifyArea>(), &clock);
    other.setBaseIcon(base);
    other.setTip(QStringLiteral("tip"));
    other.setFlashTime(250);
    QVariantMap bag = other.WriteProperties();
    EXPECT_EQ(bag.size(), 10);
    // Enabled is forced on in the bag to show that reading it sets the flag without adding an
    // icon.
    bag[QStringLiteral("Enabled")] = true;
    tray->ReadProperties(bag);
    EXPECT_TRUE(tray->Enabled());
    EXPECT_TRUE(area->calls.isEmpty()) << "a stored Enabled adds no icon";
    EXPECT_EQ(tray->Tip(), QStringLiteral("tip"));
    EXPECT_EQ(tray->FlashTime(), 250);
    // other never set an animation time, so 500 is the value it held from the start.
    EXPECT_EQ(tray->AnimationTime(), 500);
    EXPECT_EQ(tray->BaseIcon(), base);
}

TEST(TrayIcon, TheEndOfTheControlRemovesAShownIcon) {
    auto fake = std::make_unique<FakeNotifyArea>();
    FakeNotifyArea *area = fake.get();
    bool removed = false;
    // The fake dies with the control, so it reports removal through a flag owned by the test,
    // which is still readable after the block.
    area->removed = &removed;
    {
        TaskBarIcon t(nullptr, std::move(fake));
        QPixmap p(16, 16);
        p.fill(Qt::blue);
        t.setBaseIcon(Picture::fromIcon(QIcon(p)));
        t.setEnabled(true);
        ASSERT_TRUE(area->present);
    }
    EXPECT_TRUE(removed);
}

} // namespace
