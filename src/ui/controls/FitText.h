#pragma once

#include <QString>

class QWidget;

// Controls keep the places they are laid out at. A text that the substitute font makes wider than
// its room gets a smaller size instead of being cut: the widget's font shrinks in quarter points,
// not below smallestPoints. False when even that size does not fit.
bool fitTextToWidth(QWidget *widget, const QString &text, double room, double smallestPoints = 6.5);
