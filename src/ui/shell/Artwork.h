#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

// The program's artwork, drawn at run time from the SVG glyphs in assets/art and a little painter
// code, at whatever device pixel ratio the screen asks for. Every function that draws text takes
// the font family to draw it with and adds each text that would not fit its place to *clipped.
namespace Artwork {

// The family the windows are laid out for; its free stand-ins replace it on this platform.
inline constexpr char kFontFamily[] = "Tahoma";

enum class Glyph {
    Guide,
    Download,
    Convert,
    Options,
    Help,
    About,
    Start,
    Stop,
    Delete,
    Location,
    Minimize,
    Close
};

// The four pictures of a picture button.
struct ButtonPictures {
    QPixmap normal;
    QPixmap hover;
    QPixmap down;
    QPixmap disabled;
};

// A navigation button of the main window's top row: glyph over caption, on the blue band.
ButtonPictures navigationButton(Glyph glyph, const QString &caption, QSize size, qreal dpr,
                                const QString &family, QStringList *clipped);
// A job button above the job list: glyph over caption on a light plate.
ButtonPictures jobButton(Glyph glyph, const QString &caption, QSize size, qreal dpr, const QString &family,
                         QStringList *clipped);
// The minimise and close buttons of the title band.
ButtonPictures captionButton(Glyph glyph, QSize size, qreal dpr);

// The main window's face: title band, navigation band and the light body below.
QPixmap background(QSize size, qreal dpr);
// The guide page: what the program does and how to connect the browser.
QPixmap guidePage(QSize size, qreal dpr, const QString &family, QStringList *clipped);
// The picture of the user account control hint panel (its text is part of the picture).
QPixmap hintPanel(QSize size, qreal dpr, const QString &family, QStringList *clipped);

// The tray pictures for the monitor switch on and off (drawn for 16 by 16 pixels).
QIcon trayIcon(bool monitorOn);
// The program's icon.
QIcon applicationIcon();

// A glyph in one colour, size pixels square.
QPixmap glyph(Glyph glyph, int size, const QColor &color, qreal dpr);

// The port the browser extension reports to, as the guide names it.
int capturePort();

} // namespace Artwork
