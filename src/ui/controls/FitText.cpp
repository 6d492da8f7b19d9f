/*
 * Shrinks a widget's font a quarter point at a time from its current size until the text's width
 * fits the room, never going below smallestPoints.
 */
#include "ui/controls/FitText.h"

#include <QFontMetricsF>
#include <QWidget>

bool fitTextToWidth(QWidget *widget, const QString &text, double room, double smallestPoints) {
    QFont f = widget->font();
    for (double points = f.pointSizeF(); points >= smallestPoints; points -= 0.25) {
        f.setPointSizeF(points);
        if (QFontMetricsF(f).horizontalAdvance(text) <= room) {
            widget->setFont(f);
            return true;
        }
    }
    // Nothing fit: the font keeps the last size tried, e.g. 8 pt with a smallest of 6.5 ends at
    // 6.5; a font already below smallestPoints is set back unchanged.
    widget->setFont(f);
    return false;
}
