/*
 * Tests PictureButton, a button drawn from a normal, a hover, a down and a disabled picture. The
 * face it shows follows whether it is enabled, checked or locked and where the mouse is. Every
 * picture gets its own width, and after each Step the test checks both ShownFace and the button's
 * width, so a face that is reported but not actually drawn is caught. A parameterized Case runs
 * its Acts on a button inside a shown window and compares the mouse events raised, in order, with
 * the expected list. A separate test covers the starting state and the custom pointer.
 */
#include "ui/controls/PictureButton.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Face = PictureButton::Face;

// Each Act is one mouse or code action applied to the button.
enum class Act {
    Enable,
    Disable,
    Check,
    Uncheck,
    Lock,
    Enter,
    Leave,
    Press,
    Release,
    ReleaseOutside,
    DoubleClick
};

struct Step {
    Act act;
    Face face; // the picture shown afterwards
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    QStringList events; // every event raised, in order
};

// Each picture has its own width, so the button's size shows which one it took.
QPixmap picture(int width) {
    // Only the width tells the pictures apart; the height is always 10.
    QPixmap p(width, 10);
    p.fill(Qt::blue);
    return p;
}

int widthOf(Face f) {
    // Each enum value adds two pixels: value 0 gives 20, value 1 gives 22, and so on.
    return 20 + 2 * static_cast<int>(f);
}

class PictureButtonStates : public ::testing::TestWithParam<Case> {};

TEST_P(PictureButtonStates, ShowsThePictureOfItsStateAndRaisesItsEvents) {
    QStringList events; // outlives the button, which may still leave on its way out
    QWidget window;
    window.resize(200, 100);
    // The window owns the button and deletes it when the window goes out of scope.
    auto *button = new PictureButton(&window);
    button->move(50, 40);
    button->setPictureNormal(picture(widthOf(Face::Normal)));
    button->setPictureHover(picture(widthOf(Face::Hover)));
    button->setPictureDown(picture(widthOf(Face::Down)));
    button->setPictureDisabled(picture(widthOf(Face::Disabled)));
    // Enabled explicitly, because a new button starts disabled.
    button->setEnabled(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The pointer is parked in a corner away from the button at 50,40, so the first Enter is a
    // real entry.
    QTest::mouseMove(&window, QPoint(5, 5));

    // Handlers are connected only after setup, so setting pictures and enabling raise no recorded
    // events.
    QObject::connect(button, &PictureButton::MouseEnter, [&] { events << "MouseEnter"; });
    QObject::connect(button, &PictureButton::MouseLeave, [&] { events << "MouseLeave"; });
    QObject::connect(button, &PictureButton::MouseDown, [&] { events << "MouseDown"; });
    QObject::connect(button, &PictureButton::MouseUp, [&] { events << "MouseUp"; });
    QObject::connect(button, &PictureButton::Click, [&] { events << "Click"; });
    QObject::connect(button, &PictureButton::DblClick, [&] { events << "DblClick"; });

    const QPoint inside(3, 3);
    int n = 0;
    for (const Step &s : GetParam().steps) {
        switch (s.act) {
        case Act::Enable:
            button->setEnabled(true);
            break;
        case Act::Disable:
            button->setEnabled(false);
            break;
        case Act::Check:
            button->setChecked(true);
            break;
        case Act::Uncheck:
            button->setChecked(false);
            break;
        case Act::Lock:
            button->setLocked(true);
            break;
        case Act::Enter:
            QTest::mouseMove(button, inside);
            break;
        case Act::Leave:
            // 190,90 lies inside the 200 by 100 window but well away from the button.
            QTest::mouseMove(&window, QPoint(190, 90));
            break;
        case Act::Press:
            QTest::mousePress(button, Qt::LeftButton, {}, inside);
            break;
        case Act::Release:
            QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
            break;
        case Act::ReleaseOutside:
            // -20,-20 is relative to the button, so the release happens outside it.
            QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, -20));
            break;
        case Act::DoubleClick:
            QTest::mouseDClick(button, Qt::LeftButton, {}, inside);
            // The extra release ends the press begun by the double click; the step is expected to
            // add MouseDown, DblClick and MouseUp, with no second Click.
            QTest::mouseRelease(button, Qt::LeftButton, {}, inside);
            break;
        }
        // The streamed step index shows which step failed.
        EXPECT_EQ(button->ShownFace(), s.face) << "step " << n;
        EXPECT_EQ(button->width(), widthOf(s.face)) << "step " << n;
        ++n;
    }
    EXPECT_EQ(events, GetParam().events);
}

// The name generator uses each Case's name, so failures are reported by case rather than by index.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureButtonStates,
    ::testing::Values(
        Case{"HoverPressReleaseLeave",
             {{Act::Enter, Face::Hover},
              {Act::Press, Face::Down},
              {Act::Release, Face::Down},
              {Act::Leave, Face::Normal}},
             {"MouseEnter", "MouseDown", "MouseUp", "Click", "MouseLeave"}},
        Case{"CheckedStaysPressed",
             {{Act::Check, Face::Down},
              {Act::Enter, Face::Down},
              {Act::Press, Face::Down},
              {Act::Release, Face::Down},
              {Act::Leave, Face::Down},
              {Act::Uncheck, Face::Normal}},
             {"MouseEnter", "MouseDown", "MouseUp", "Click", "MouseLeave"}},
        Case{"DisabledShowsItsPictureAndRaisesNothing",
             {{Act::Disable, Face::Disabled},
              {Act::Enter, Face::Disabled},
              {Act::Press, Face::Disabled},
              {Act::Release, Face::Disabled},
              {Act::Check, Face::Disabled},
              {Act::Uncheck, Face::Disabled},
              {Act::Enable, Face::Normal}},
             {}},
        Case{"LockedIgnoresTheMouse",
             {{Act::Lock, Face::Normal},
              {Act::Enter, Face::Normal},
              {Act::Press, Face::Normal},
              {Act::Release, Face::Normal}},
             {}},
        Case{"ReleasedElsewhereIsNoClick",
             {{Act::Enter, Face::Hover}, {Act::Press, Face::Down}, {Act::ReleaseOutside, Face::Down}},
             {"MouseEnter", "MouseDown", "MouseUp"}},
        Case{"DoubleClickGivesOneClickAndOneDblClick",
             {{Act::Enter, Face::Hover},
              {Act::Press, Face::Down},
              {Act::Release, Face::Down},
              {Act::DoubleClick, Face::Down}},
             {"MouseEnter", "MouseDown", "MouseUp", "Click", "MouseDown", "DblClick", "MouseUp"}}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// A new button is disabled and shows its Disabled face.
TEST(PictureButton, StartsDisabledAndTakesTheCustomPointerOnlyWhenAsked) {
    PictureButton button;
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.ShownFace(), Face::Disabled);
    // setMouseIcon alone leaves the arrow; the icon appears only once kCustomPointer is chosen,
    // and locking the button brings the arrow back.
    button.setMouseIcon(QCursor(Qt::PointingHandCursor));
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
    button.setMousePointer(PictureButton::kCustomPointer);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    button.setLocked(true);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
}

} // namespace
