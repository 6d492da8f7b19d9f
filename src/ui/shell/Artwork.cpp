/*
 * Draws the program's pictures at run time: SVG glyphs tinted to one colour, the four faces of
 * each kind of button, the main window's background, the guide page, the hint panel, and the tray
 * and application icons. Every picture starts from canvas, a transparent pixmap sized in device
 * pixels for the given ratio, so callers and painters work in logical units. The button builders
 * return the Normal, Hover, Down and Disabled faces in that order. Only the Normal face reports
 * captions that overflow their box into *clipped, since the other faces draw the same caption at
 * the same size. The port shown on the guide page is read from the environment on each call.
 */
#include "ui/shell/Artwork.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace Artwork {

namespace {

// Port shown on the guide page when VIDTRAWL_CAPTURE_PORT is unset, not a number or out of range.
constexpr int kDefaultCapturePort = 17841;

// Gives the name part of the glyph's resource path ":/art/glyph-<name>.svg"; a value outside the
// enum falls back to "guide".
const char *glyphName(Glyph g) {
    switch (g) {
    case Glyph::Guide:
        return "guide";
    case Glyph::Download:
        return "download";
    case Glyph::Convert:
        return "convert";
    case Glyph::Options:
        return "options";
    case Glyph::Help:
        return "help";
    case Glyph::About:
        return "about";
    case Glyph::Start:
        return "start";
    case Glyph::Stop:
        return "stop";
    case Glyph::Delete:
        return "delete";
    case Glyph::Location:
        return "location";
    case Glyph::Minimize:
        return "minimize";
    case Glyph::Close:
        return "close";
    }
    return "guide";
}

// The pixel size is the logical size times the ratio, rounded: 80x64 at ratio 1.5 gives 120x96
// pixels, yet painting still uses 80x64 units. The transparent fill keeps the corners outside
// rounded plates see-through.
QPixmap canvas(QSize size, qreal dpr) {
    QPixmap pixmap(QSize(std::lround(size.width() * dpr), std::lround(size.height() * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The whole SVG is scaled to fill the given pixels; the image carries no device pixel ratio, so
// callers set it on the pixmap they make from it.
QImage renderSvg(const QString &resource, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter p(&image);
    renderer.render(&p);
    return image;
}

// Takes a fractional point size, such as the 8.25 used for navigation captions.
QFont font(const QString &family, qreal points, bool bold = false) {
    QFont f(family);
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// A text drawn in a box: one line, or wrapped in the box when wrap is set.
struct TextBox {
    QRectF rect;
    QFont font;
    QString text;
    int flags;
};

// Whether the text needs more room than its box gives; such a text goes into *clipped.
void checkFit(const TextBox &box, QStringList *clipped) {
    // A null list means nobody wants the report, as for shadows and the non-Normal faces.
    if (!clipped) {
        return;
    }
    const QFontMetricsF fm(box.font);
    // The layout uses the same flags as the drawing, so wrapped text is measured over the lines it
    // really takes.
    const QRectF needed = fm.boundingRect(box.rect, box.flags, box.text);
    // The 0.01 allowance absorbs floating-point rounding; text that does not wrap must also fit by
    // its full advance width on one line.
    const bool fits = needed.width() <= box.rect.width() + 0.01 &&
                      needed.height() <= box.rect.height() + 0.01 &&
                      ((box.flags & Qt::TextWordWrap) || fm.horizontalAdvance(box.text) <= box.rect.width());
    if (!fits) {
        clipped->append(box.text);
    }
}

// The fit is checked before drawing, and the text is drawn even when it overflows, so a clipped
// caption stays visible while it is reported.
void drawText(QPainter &p, const TextBox &box, const QColor &color, QStringList *clipped) {
    checkFit(box, clipped);
    p.setFont(box.font);
    p.setPen(color);
    p.drawText(box.rect, box.flags, box.text);
}

// The glyph is square, sized by where.width() truncated to an int; the height of where is not
// used.
void drawGlyph(QPainter &p, Glyph g, const QRectF &where, const QColor &color, qreal dpr) {
    p.drawPixmap(where.topLeft(), glyph(g, static_cast<int>(where.width()), color, dpr));
}

// One picture per button state; the builders below always produce all four.
enum class Face { Normal, Hover, Down, Disabled };

QPixmap navigationFace(Glyph g, const QString &caption, QSize size, qreal dpr, Face face,
                       const QString &family, QStringList *clipped) {
    // Normal draws no plate, only glyph and caption on the band; Hover adds a translucent plate
    // and Down a light gradient plate with blue ink.
    QPixmap pixmap = canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The 2.5 inset keeps the 1-pixel outline inside the pixmap and on half-pixel centres, so the
    // stroke stays sharp.
    const QRectF plate = QRectF(0, 0, size.width(), size.height()).adjusted(2.5, 2.5, -2.5, -2.5);
    QColor ink = Qt::white;
    switch (face) {
    case Face::Normal:
        break;
    case Face::Hover:
        p.setPen(QPen(QColor(255, 255, 255, 130), 1));
        p.setBrush(QColor(255, 255, 255, 48));
        p.drawRoundedRect(plate, 6, 6);
        break;
    case Face::Down: {
        QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
        fill.setColorAt(0, QColor(255, 255, 255));
        fill.setColorAt(1, QColor(217, 230, 251));
        p.setPen(QPen(QColor(39, 86, 178), 1));
        p.setBrush(fill);
        p.drawRoundedRect(plate, 6, 6);
        ink = QColor(31, 79, 176);
        break;
    }
    case Face::Disabled:
        ink = QColor(255, 255, 255, 110);
        break;
    }
    const qreal glyphSize = 28;
    // The glyph is centred across the width: for a width of 80 its left edge is (80 - 28) / 2 =
    // 26, and its top is 8.
    drawGlyph(p, g, QRectF((size.width() - glyphSize) / 2, 8, glyphSize, glyphSize), ink, dpr);
    // The caption strip runs from y 41 to 63, so a face shorter than 63 reports its caption as
    // clipped.
    const TextBox text{QRectF(3, 41, size.width() - 6, 22), font(family, 8.25, true), caption,
                       Qt::AlignCenter};
    // The shadow, one pixel lower, is drawn first so the caption covers it; Down and Disabled have
    // none, and it is never reported.
    if (face == Face::Normal || face == Face::Hover) {
        TextBox shadow = text;
        shadow.rect.translate(0, 1);
        drawText(p, shadow, QColor(10, 40, 110, 110), nullptr);
    }
    drawText(p, text, ink, clipped);
    return pixmap;
}

// Start is green, Stop orange, Delete red and every other glyph blue; the Disabled face replaces
// this ink with grey.
QColor jobInk(Glyph g) {
    switch (g) {
    case Glyph::Start:
        return {46, 154, 78};
    case Glyph::Stop:
        return {217, 130, 43};
    case Glyph::Delete:
        return {208, 69, 69};
    default:
        return {47, 111, 208};
    }
}

QPixmap jobFace(Glyph g, const QString &caption, QSize size, qreal dpr, Face face, const QString &family,
                QStringList *clipped) {
    QPixmap pixmap = canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Unlike navigation faces, every job face draws a gradient plate; only its colours change with
    // the state.
    const QRectF plate = QRectF(0, 0, size.width(), size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor top(255, 255, 255), bottom(228, 237, 251), edge(143, 176, 227);
    QColor ink = jobInk(g);
    QColor text(28, 42, 64);
    qreal shift = 0;
    switch (face) {
    case Face::Normal:
        break;
    case Face::Hover:
        bottom = QColor(211, 228, 253);
        edge = QColor(47, 111, 220);
        break;
    case Face::Down:
        top = QColor(202, 220, 247);
        bottom = QColor(230, 239, 252);
        edge = QColor(47, 111, 220);
        // Down moves glyph and caption one unit lower, so the button looks pressed.
        shift = 1;
        break;
    case Face::Disabled:
        top = QColor(243, 245, 248);
        bottom = QColor(231, 235, 240);
        edge = QColor(195, 204, 216);
        ink = QColor(167, 177, 190);
        // Disabled draws the caption in the same grey as the glyph.
        text = ink;
        break;
    }
    QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(plate, 5, 5);
    const qreal glyphSize = 24;
    drawGlyph(p, g, QRectF((size.width() - glyphSize) / 2, 6 + shift, glyphSize, glyphSize), ink, dpr);
    drawText(p,
             TextBox{QRectF(2, 33 + shift, size.width() - 4, 19), font(family, 8), caption, Qt::AlignCenter},
             text, clipped);
    return pixmap;
}

// Caption faces carry no text, so they have no clipped list.
QPixmap captionFace(Glyph g, QSize size, qreal dpr, Face face) {
    QPixmap pixmap = canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The plate is inset more at the top than at the bottom, and the glyph is centred on the
    // plate's centre, not the pixmap's: for a height of 20 the plate spans 2.5 to 18.5, so the
    // glyph's top is 10.5 - 7 = 3.5.
    const QRectF plate = QRectF(0, 0, size.width(), size.height()).adjusted(1.5, 2.5, -1.5, -1.5);
    const bool close = g == Glyph::Close;
    QColor ink = Qt::white;
    if (face == Face::Hover) {
        p.setPen(Qt::NoPen);
        // Hovering over Close paints a red plate and pressing it a darker red; other caption
        // buttons get translucent white or dark plates.
        p.setBrush(close ? QColor(224, 74, 74) : QColor(255, 255, 255, 60));
        p.drawRoundedRect(plate, 3, 3);
    } else if (face == Face::Down) {
        p.setPen(Qt::NoPen);
        p.setBrush(close ? QColor(184, 50, 50) : QColor(0, 20, 70, 70));
        p.drawRoundedRect(plate, 3, 3);
    } else if (face == Face::Disabled) {
        ink = QColor(255, 255, 255, 100);
    }
    const qreal glyphSize = 14;
    drawGlyph(
        p, g,
        QRectF((size.width() - glyphSize) / 2, plate.center().y() - glyphSize / 2, glyphSize, glyphSize), ink,
        dpr);
    return pixmap;
}

// One pixmap per listed size; QIcon picks among them by the size it is asked for.
QIcon iconFromSvg(const QString &resource, std::initializer_list<int> sizes) {
    QIcon icon;
    for (const int s : sizes) {
        icon.addPixmap(QPixmap::fromImage(renderSvg(resource, QSize(s, s))));
    }
    return icon;
}

} // namespace

QPixmap glyph(Glyph g, int size, const QColor &color, qreal dpr) {
    // The SVG is rendered at device pixels: size 18 at ratio 2 gives a 36-pixel image, painted as
    // 18 units once the ratio is set below.
    const int pixels = static_cast<int>(std::lround(size * dpr));
    QImage image = renderSvg(QStringLiteral(":/art/glyph-%1.svg").arg(QLatin1String(glyphName(g))),
                             QSize(pixels, pixels));
    QPainter p(&image);
    // SourceIn keeps each pixel's alpha from the SVG and replaces its colour, so any colour in the
    // SVG comes out as color; an alpha in color scales the result.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    // The painter is ended before the image is turned into a pixmap.
    p.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

ButtonPictures navigationButton(Glyph g, const QString &caption, QSize size, qreal dpr, const QString &family,
                                QStringList *clipped) {
    // Only the Normal face gets the clipped list; the others would report the same captions again.
    return {navigationFace(g, caption, size, dpr, Face::Normal, family, clipped),
            navigationFace(g, caption, size, dpr, Face::Hover, family, nullptr),
            navigationFace(g, caption, size, dpr, Face::Down, family, nullptr),
            navigationFace(g, caption, size, dpr, Face::Disabled, family, nullptr)};
}

ButtonPictures jobButton(Glyph g, const QString &caption, QSize size, qreal dpr, const QString &family,
                         QStringList *clipped) {
    return {jobFace(g, caption, size, dpr, Face::Normal, family, clipped),
            jobFace(g, caption, size, dpr, Face::Hover, family, nullptr),
            jobFace(g, caption, size, dpr, Face::Down, family, nullptr),
            jobFace(g, caption, size, dpr, Face::Disabled, family, nullptr)};
}

ButtonPictures captionButton(Glyph g, QSize size, qreal dpr) {
    return {captionFace(g, size, dpr, Face::Normal), captionFace(g, size, dpr, Face::Hover),
            captionFace(g, size, dpr, Face::Down), captionFace(g, size, dpr, Face::Disabled)};
}

// Layers from top down: a title strip to y 21, a lighter band to y 91 and the body to the bottom,
// each with its own vertical gradient over the base fill.
QPixmap background(QSize size, qreal dpr) {
    QPixmap pixmap = canvas(size, dpr);
    pixmap.fill(QColor(93, 142, 232));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    constexpr qreal titleBottom = 21;
    constexpr qreal bandBottom = 91;

    QLinearGradient title(0, 0, 0, titleBottom);
    title.setColorAt(0, QColor(62, 116, 220));
    title.setColorAt(1, QColor(44, 92, 192));
    p.fillRect(QRectF(0, 0, w, titleBottom), title);

    QLinearGradient band(0, titleBottom, 0, bandBottom);
    band.setColorAt(0, QColor(104, 152, 238));
    band.setColorAt(1, QColor(74, 126, 223));
    p.fillRect(QRectF(0, titleBottom, w, bandBottom - titleBottom), band);
    // A faint white line marks the top edge of the band.
    p.fillRect(QRectF(0, titleBottom, w, 1), QColor(255, 255, 255, 70));

    // Faint net lines on the free part of the band.
    p.save();
    // The clip keeps the net lines inside the band; arcs run past the right edge and are cut
    // there.
    p.setClipRect(QRectF(0, titleBottom, w, bandBottom - titleBottom));
    p.setPen(QPen(QColor(255, 255, 255, 30), 1.2));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 7; ++i) {
        QPainterPath arc;
        // Seven arcs start at 62% of the width, 30 units apart, and each reaches 200 units to the
        // right.
        const qreal x0 = w * 0.62 + i * 30;
        arc.moveTo(x0, bandBottom);
        arc.cubicTo(x0 + 40, titleBottom + 10, x0 + 120, titleBottom + 5, x0 + 200, bandBottom - 10);
        p.drawPath(arc);
    }
    for (int i = 0; i < 4; ++i) {
        const qreal y = titleBottom + 14 + i * 14;
        QPainterPath wave;
        wave.moveTo(w * 0.6, y + 6);
        wave.cubicTo(w * 0.72, y - 6, w * 0.86, y + 12, w, y);
        p.drawPath(wave);
    }
    p.restore();

    // A dark line closes the band off from the body.
    p.fillRect(QRectF(0, bandBottom - 1, w, 1), QColor(48, 98, 196));
    QLinearGradient body(0, bandBottom, 0, h);
    body.setColorAt(0, QColor(234, 241, 253));
    body.setColorAt(1, QColor(214, 227, 248));
    p.fillRect(QRectF(0, bandBottom, w, h - bandBottom), body);

    // The program's mark at the head of the title band: at this size the tray picture reads best.
    const QPixmap mark = trayIcon(true).pixmap(QSize(16, 16), dpr);
    p.drawPixmap(QPointF(8, 2.5), mark);

    p.setPen(QPen(QColor(36, 80, 168), 1));
    p.setBrush(Qt::NoBrush);
    // The border sits on half-pixel coordinates so the 1-pixel frame covers exactly the outermost
    // pixels.
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    return pixmap;
}

int capturePort() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("VIDTRAWL_CAPTURE_PORT", &ok);
    // The value must parse as an integer and lie in 1 to 65535; anything else, an unset variable
    // included, gives the default port.
    return ok && port > 0 && port < 65536 ? port : kDefaultCapturePort;
}

QPixmap guidePage(QSize size, qreal dpr, const QString &family, QStringList *clipped) {
    QPixmap pixmap = canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal w = size.width();
    const qreal h = size.height();

    // The card leaves 20 units at each side and 6 at top and bottom; the half-unit offset keeps
    // its outline sharp.
    const QRectF card(20.5, 6.5, w - 41, h - 13);
    p.setPen(QPen(QColor(168, 194, 236), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 10, 10);

    const QColor heading(31, 79, 176);
    const QColor body(28, 42, 64);
    const QPixmap mark = applicationIcon().pixmap(QSize(56, 56), dpr);
    p.drawPixmap(QPointF(card.left() + 18, card.top() + 14), mark);

    // The text begins 88 units into the card, clear of the 56-unit mark drawn 18 units in.
    const qreal textLeft = card.left() + 88;
    const qreal textWidth = card.right() - 18 - textLeft;
    drawText(p,
             TextBox{QRectF(textLeft, card.top() + 12, textWidth, 24), font(family, 13, true),
                     QStringLiteral("Save the videos and music your browser plays"),
                     Qt::AlignLeft | Qt::AlignVCenter},
             heading, clipped);
    drawText(
        p,
        TextBox{QRectF(textLeft, card.top() + 38, textWidth, 34), font(family, 9),
                QStringLiteral("Vidtrawl watches what your browser fetches and offers each media file in a "
                               "download dialog. Left-click the tray icon to bring this window back; "
                               "right-click it for the menu."),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap},
        body, clipped);

    struct Step {
        Glyph glyph;
        QString title;
        QString text;
    };
    // Only the first step's text takes a value: the port formatted into its %1.
    const Step steps[] = {
        {Glyph::Options, QStringLiteral("Connect your browser"),
         QStringLiteral("Load the extension folder that comes with Vidtrawl as an unpacked extension "
                        "(chrome://extensions or about:debugging). It reports to 127.0.0.1, port %1; the "
                        "variable VIDTRAWL_CAPTURE_PORT changes the port.")
             .arg(capturePort())},
        {Glyph::Start, QStringLiteral("Play a video"),
         QStringLiteral(
             "Each file that is big enough to be real media comes up in a dialog. Choose a name, a "
             "folder and, if you like, a format to convert to, then start the download.")},
        {Glyph::Download, QStringLiteral("Follow your jobs"),
         QStringLiteral(
             "The Download page shows every job with its progress and speed. Start, Stop, Delete and "
             "Folder act on the selected job; Convert turns a file on your disk into another format.")},
    };
    const qreal stepsTop = card.top() + 82;
    const qreal gap = 14;
    // Three equal boxes with two 14-unit gaps and 18-unit margins: a card 600 wide gives (600 - 36
    // - 28) / 3 = 178.67 per box.
    const qreal stepWidth = (card.width() - 36 - 2 * gap) / 3;
    // The boxes fill the card down to 14 units above its bottom, so a short page squeezes the step
    // texts and reports them clipped.
    const qreal stepHeight = card.bottom() - 14 - stepsTop;
    for (int i = 0; i < 3; ++i) {
        const QRectF box(card.left() + 18 + i * (stepWidth + gap), stepsTop, stepWidth, stepHeight);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, QColor(241, 246, 254));
        fill.setColorAt(1, QColor(228, 237, 251));
        p.setPen(QPen(QColor(190, 210, 240), 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 7, 7);

        // The step's number in a badge, its glyph at the right.
        const QRectF badge(box.left() + 10, box.top() + 10, 22, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(47, 111, 208));
        p.drawEllipse(badge);
        drawText(p, TextBox{badge, font(family, 9, true), QString::number(i + 1), Qt::AlignCenter}, Qt::white,
                 clipped);
        drawGlyph(p, steps[i].glyph, QRectF(box.right() - 28, box.top() + 12, 18, 18),
                  QColor(47, 111, 208, 140), dpr);

        drawText(p,
                 TextBox{QRectF(badge.right() + 8, box.top() + 10, box.right() - 32 - badge.right() - 8, 22),
                         font(family, 9, true), steps[i].title, Qt::AlignLeft | Qt::AlignVCenter},
                 heading, clipped);
        drawText(p,
                 TextBox{QRectF(box.left() + 10, box.top() + 40, box.width() - 20, box.height() - 48),
                         font(family, 9), steps[i].text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap},
                 body, clipped);
    }
    Q_UNUSED(h);
    return pixmap;
}

QPixmap hintPanel(QSize size, qreal dpr, const QString &family, QStringList *clipped) {
    QPixmap pixmap = canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Positions are fixed offsets from the top left; the body text needs a height of at least 90
    // and the text width is the card width less 72.
    const QRectF card = QRectF(0, 0, size.width(), size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, QColor(255, 255, 255));
    fill.setColorAt(1, QColor(233, 241, 253));
    p.setPen(QPen(QColor(125, 161, 218), 1));
    p.setBrush(fill);
    p.drawRoundedRect(card, 8, 8);
    drawGlyph(p, Glyph::About, QRectF(16, 14, 28, 28), QColor(47, 111, 208), dpr);
    const qreal left = 56;
    const qreal width = card.width() - left - 16;
    drawText(p,
             TextBox{QRectF(left, 14, width, 22), font(family, 10, true),
                     QStringLiteral("User account control is on"), Qt::AlignLeft | Qt::AlignVCenter},
             QColor(31, 79, 176), clipped);
    drawText(p,
             TextBox{QRectF(left, 38, width, 52), font(family, 9),
                     QStringLiteral("It can keep the capture service from seeing what some browsers fetch. "
                                    "Choose one of the two answers below."),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap},
             QColor(28, 42, 64), clipped);
    return pixmap;
}

QIcon trayIcon(bool monitorOn) {
    // The on and off pictures share one set of sizes from 16 to 64.
    return iconFromSvg(monitorOn ? QStringLiteral(":/art/tray-on.svg") : QStringLiteral(":/art/tray-off.svg"),
                       {16, 20, 22, 24, 32, 48, 64});
}

QIcon applicationIcon() {
    // The small sizes take the simpler tray picture, which stays legible there.
    QIcon icon = iconFromSvg(QStringLiteral(":/art/vidtrawl.svg"), {32, 48, 64, 128, 256});
    for (const int s : {16, 24}) {
        icon.addPixmap(QPixmap::fromImage(renderSvg(QStringLiteral(":/art/tray-on.svg"), QSize(s, s))));
    }
    return icon;
}

} // namespace Artwork
