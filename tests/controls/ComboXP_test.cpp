/*
 * Tests ComboXP, a combo control that keeps its typed text apart from its list. Editing the list
 * leaves the text alone, while choosing an index copies that entry into the text. Each
 * parameterized Case applies one action to a fresh Fixture and compares the text, ListIndex, the
 * list contents and the number of Change signals. Click must stay at zero in every case, because
 * only a mouse choice from the dropped list raises it. The two windowed tests drive that path
 * through the drop button and the list box.
 */
#include "ui/controls/ComboXP.h"
#include "ui/controls/PictureButton.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A list of three entries under the text "typed", with the events it raises counted.
struct Fixture {
    // The spies are attached in the initializer list, before the fixture adds any items.
    Fixture() : change(&combo, &ComboXP::Change), click(&combo, &ComboXP::Click) {
        combo.AddItem(QStringLiteral("a"));
        combo.AddItem(QStringLiteral("c"));
        // Inserting "b" at position 1 puts it between the other two, so the list reads a, b, c.
        combo.AddItem(QStringLiteral("b"), 1);
        combo.setText(QStringLiteral("typed"));
        // Forgets the Change raised by setText, so each case counts only the changes its own
        // action causes.
        change.clear();
    }
    ComboXP combo;
    QSignalSpy change;
    QSignalSpy click;
};

struct Case {
    const char *name;
    std::function<void(ComboXP &)> act;
    QString text;
    int listIndex;
    QStringList list;
    // The number of Change signals the action must raise.
    int changes;
};

class ComboXPTextAndList : public ::testing::TestWithParam<Case> {};

TEST_P(ComboXPTextAndList, TextAndListStayApart) {
    Fixture f;
    GetParam().act(f.combo);
    EXPECT_EQ(f.combo.Text(), GetParam().text);
    EXPECT_EQ(f.combo.ListIndex(), GetParam().listIndex);
    QStringList list;
    // Reads the list back one entry at a time through ListCount and List.
    for (int i = 0; i < f.combo.ListCount(); ++i) {
        list << f.combo.List(i);
    }
    EXPECT_EQ(list, GetParam().list);
    EXPECT_EQ(f.change.count(), GetParam().changes);
    EXPECT_EQ(f.click.count(), 0) << "only a choice from the list clicks";
}

// The fixture's list after the insert at position 1.
const QStringList abc{"a", "b", "c"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ComboXPTextAndList,
    ::testing::Values(
        Case{"AddItemLeavesTheText", [](ComboXP &) {}, "typed", -1, abc, 0},
        Case{"ClearEmptiesTheListNotTheText", [](ComboXP &c) { c.Clear(); }, "typed", -1, {}, 0},
        Case{"ListIndexCopiesTheEntry", [](ComboXP &c) { c.setListIndex(2); }, "c", 2, abc, 1},
        Case{"ListIndexPastTheEndIsIgnored", [](ComboXP &c) { c.setListIndex(3); }, "typed", -1, abc, 0},
        Case{"NegativeListIndexKeepsTheText",
             [](ComboXP &c) {
                 // Choosing entry 1 copies "b" and raises the single Change; going back to -1
                 // drops the selection but keeps the text and raises nothing more.
                 c.setListIndex(1);
                 c.setListIndex(-1);
             },
             "b", -1, abc, 1},
        Case{"RemoveItemLeavesTheText", [](ComboXP &c) { c.RemoveItem(0); }, "typed", -1,
             QStringList{"b", "c"}, 0},
        Case{"TextByCodeIsAChange", [](ComboXP &c) { c.setText(QStringLiteral("x")); }, "x", -1, abc, 1},
        Case{"TypingIsAChange", [](ComboXP &c) { QTest::keyClicks(c.textBox(), QStringLiteral("!")); },
             "typed!", -1, abc, 1},
        Case{"LockedRefusesTyping",
             [](ComboXP &c) {
                 // A locked control ignores keys typed into its text box, so the text stays the
                 // same and no Change is raised.
                 c.setLocked(true);
                 QTest::keyClicks(c.textBox(), QStringLiteral("!"));
             },
             "typed", -1, abc, 0}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// Clicks the centre of the row's rectangle on the list's viewport, which is the widget that
// receives an item view's mouse input.
void clickEntry(ComboXP &combo, int row) {
    QListWidget *list = combo.listBox();
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

TEST(ComboXP, ChoosingFromTheListWorksWhenLockedAndClicks) {
    QWidget window;
    Fixture f;
    // The control must sit in a window that is shown and exposed before its list can be dropped
    // and clicked.
    f.combo.setParent(&window);
    f.combo.setGeometry(10, 10, 150, 22);
    f.combo.setLocked(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Pressing the drop button opens the list at the combo's own width; the button then shows its
    // Normal face, not Down.
    QTest::mousePress(f.combo.dropButton(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(f.combo.IsDropped());
    EXPECT_EQ(f.combo.listBox()->width(), f.combo.width());
    EXPECT_EQ(f.combo.dropButton()->ShownFace(), PictureButton::Face::Normal);
    // Locked blocks typing but not a choice from the list: the list closes, the text becomes "b",
    // and one Change and one Click are raised.
    clickEntry(f.combo, 1);
    EXPECT_FALSE(f.combo.IsDropped());
    EXPECT_EQ(f.combo.Text(), QStringLiteral("b"));
    EXPECT_EQ(f.combo.ListIndex(), 1);
    EXPECT_EQ(f.change.count(), 1);
    EXPECT_EQ(f.click.count(), 1);
}

TEST(ComboXP, DropButtonOpensAndClosesWithTheChosenHeight) {
    QWidget window;
    ComboXP combo(&window);
    combo.setGeometry(10, 10, 150, 22);
    for (int i = 0; i < 20; ++i) {
        combo.AddItem(QString::number(i));
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // DropButton_Press toggles the list; with no height set, the list chooses its own, which must
    // be above zero.
    combo.DropButton_Press();
    ASSERT_TRUE(combo.IsDropped());
    const int ownHeight = combo.listBox()->height();
    EXPECT_GT(ownHeight, 0);
    combo.DropButton_Press();
    EXPECT_FALSE(combo.IsDropped());

    // setComboHeight overrides that height: the next drop is 40 pixels taller than the control's
    // own choice.
    combo.setComboHeight(ownHeight + 40);
    combo.DropButton_Press();
    EXPECT_TRUE(combo.IsDropped());
    EXPECT_EQ(combo.listBox()->height(), ownHeight + 40);
    // Escape closes the list without choosing, so the empty text stays empty.
    QTest::keyClick(combo.listBox(), Qt::Key_Escape);
    EXPECT_FALSE(combo.IsDropped());
    EXPECT_TRUE(combo.Text().isEmpty());
}

} // namespace
