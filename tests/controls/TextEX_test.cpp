/*
 * Tests TextEX, a frame around an inner line edit. It is never lower than 19 pixels, keeps the
 * inner box inset, and passes text, its Change event, the line colour and the font through to the
 * inner edit.
 */
#include "ui/controls/TextEX.h"

#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct HeightCase {
    int asked; // pixels
    int kept;
};

class TextEXHeight : public ::testing::TestWithParam<HeightCase> {};

// 290 twips are 19 pixels; the inner box sits 3 pixels in and is 6 narrower and lower.
TEST_P(TextEXHeight, NeverLowerThan290TwipsWithTheBoxInset) {
    TextEX box;
    box.resize(200, GetParam().asked);
    box.show();
    EXPECT_EQ(box.height(), GetParam().kept);
    // For a kept height of 30, the inner box is 200 - 6 = 194 wide and 30 - 6 = 24 high, at 3,3.
    EXPECT_EQ(box.textBox()->geometry(), QRect(3, 3, 194, GetParam().kept - 6));
}

INSTANTIATE_TEST_SUITE_P(Heights, TextEXHeight,
                         ::testing::Values(HeightCase{5, 19}, HeightCase{11, 19}, HeightCase{18, 19},
                                           HeightCase{19, 19}, HeightCase{30, 30}));

TEST(TextEX, TextAndLookPassThrough) {
    TextEX box;
    QSignalSpy change(&box, &TextEX::Change);
    box.setText(QStringLiteral("clip"));
    EXPECT_EQ(box.Text(), QStringLiteral("clip"));
    EXPECT_EQ(box.textBox()->text(), QStringLiteral("clip"));
    // setText raises exactly one Change.
    EXPECT_EQ(change.count(), 1);
    box.setLineColor(Qt::red);
    EXPECT_EQ(box.LineColor(), QColor(Qt::red));
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(11);
    box.setFont(f);
    EXPECT_EQ(box.textBox()->font().pointSizeF(), 11);
}

} // namespace
