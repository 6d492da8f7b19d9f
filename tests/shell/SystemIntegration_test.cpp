/*
 * Checks the small platform helpers: taking the file name off a path, the two account queries,
 * which answer false here, and the window helpers that make a widget frameless, centre it on the
 * primary screen and switch stay-on-top.
 */
#include "ui/shell/SystemIntegration.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

TEST(SystemIntegration, FileNamePart) {
    EXPECT_EQ(FileNamePart(QStringLiteral("/a/b/clip.mp4")), QStringLiteral("clip.mp4"));
    EXPECT_EQ(FileNamePart(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4"));
    // A path ending in a slash has no name part and gives an empty string.
    EXPECT_EQ(FileNamePart(QStringLiteral("/a/b/")), QString());
}

TEST(SystemIntegration, UserAccountTestsAnswerFalse) {
    EXPECT_FALSE(IsVistaOrLater());
    EXPECT_FALSE(IsUACEnabled());
}

TEST(SystemIntegration, WindowShapeCentreAndTopmost) {
    QWidget w;
    w.resize(300, 200);
    ClipToClientArea(&w);
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    CenterForm(&w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w.x(), screen.x() + (screen.width() - 300) / 2);
    EXPECT_EQ(w.y(), screen.y() + (screen.height() - 200) / 2);
    const QRect before = w.geometry();
    w.show();
    SetTopmost(&w, true);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.isVisible());
    // Qt hides a shown widget whose window flags change, so this checks that the window is still
    // shown and still where it was.
    EXPECT_EQ(w.geometry(), before);
    SetTopmost(&w, false);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
}
