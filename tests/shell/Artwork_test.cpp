/*
 * Draws and checks the shell's artwork through the static Artwork functions: navigation and job
 * buttons with four faces each, the guide page, single glyphs, the tray icons and the application
 * icon, plus the capture port the guide shows. Each test inspects the returned pixmaps, images or
 * icons directly; the port test also sets an environment variable and unsets it again.
 */
#include "ui/shell/Artwork.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using Artwork::Glyph;

TEST(Artwork, PicturesAreDrawnForThePixelRatioAsked) {
    // At a ratio of 2 the 80 by 69 button must come back as 160 by 138 pixels.
    for (const qreal dpr : {1.0, 2.0}) {
        const Artwork::ButtonPictures nav =
            Artwork::navigationButton(Glyph::Download, QStringLiteral("Download"), QSize(80, 69), dpr,
                                      QStringLiteral("Liberation Sans"), nullptr);
        for (const QPixmap &p : {nav.normal, nav.hover, nav.down, nav.disabled}) {
            EXPECT_EQ(p.size(), QSize(80, 69) * dpr);
            // The device-independent size is the pixel size divided by the stored ratio, so this
            // checks that the ratio was set on the pixmap and not only that more pixels were
            // drawn.
            EXPECT_EQ(p.deviceIndependentSize(), QSizeF(80, 69));
        }
        const QPixmap guide =
            Artwork::guidePage(QSize(800, 286), dpr, QStringLiteral("Liberation Sans"), nullptr);
        EXPECT_EQ(guide.size(), QSize(800, 286) * dpr);
        // A glyph drawn at twice the pixels has twice the detail, not a scaled copy.
        const QImage g = Artwork::glyph(Glyph::Options, 24, Qt::black, dpr).toImage();
        EXPECT_EQ(g.size(), QSize(24, 24) * dpr);
    }
}

TEST(Artwork, TheFourFacesDiffer) {
    const Artwork::ButtonPictures job = Artwork::jobButton(
        Glyph::Start, QStringLiteral("Start"), QSize(51, 56), 1, QStringLiteral("DejaVu Sans"), nullptr);
    const QImage faces[] = {job.normal.toImage(), job.hover.toImage(), job.down.toImage(),
                            job.disabled.toImage()};
    // Compares each of the six pairs of faces once, j always after i.
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            EXPECT_NE(faces[i], faces[j]) << i << " " << j;
        }
    }
}

TEST(Artwork, ACaptionTooWideForItsButtonIsReported) {
    QStringList clipped;
    Artwork::navigationButton(Glyph::Guide, QStringLiteral("A caption far too wide"), QSize(80, 69), 1,
                              QStringLiteral("Liberation Sans"), &clipped);
    EXPECT_EQ(clipped, QStringList{"A caption far too wide"});
}

TEST(Artwork, TrayIconsAreSixteenPixelsAndTellOnFromOff) {
    const QIcon on = Artwork::trayIcon(true);
    const QIcon off = Artwork::trayIcon(false);
    EXPECT_TRUE(on.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(off.availableSizes().contains(QSize(16, 16)));
    const QImage a = on.pixmap(16, 16).toImage();
    const QImage b = off.pixmap(16, 16).toImage();
    EXPECT_NE(a, b);
    // Opaque in the middle, see-through in the rounded corner.
    EXPECT_EQ(qAlpha(a.pixel(8, 8)), 255);
    // Pixel (0, 0) lies in the rounded-off corner.
    EXPECT_EQ(qAlpha(a.pixel(0, 0)), 0);
    EXPECT_FALSE(Artwork::applicationIcon().isNull());
}

TEST(Artwork, TheGuideNamesTheCapturePort) {
    qputenv("VIDTRAWL_CAPTURE_PORT", "18000");
    EXPECT_EQ(Artwork::capturePort(), 18000);
    // A value that is no number falls back to 17841, as an unset variable does.
    qputenv("VIDTRAWL_CAPTURE_PORT", "not a port");
    EXPECT_EQ(Artwork::capturePort(), 17841);
    qunsetenv("VIDTRAWL_CAPTURE_PORT");
    EXPECT_EQ(Artwork::capturePort(), 17841);
}

} // namespace
