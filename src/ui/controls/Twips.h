#pragma once

#include <QRect>

#include <cmath>

// Window measures are given in twips: 15 twips to a pixel.
inline constexpr int kTwipsPerPixel = 15;

inline int twips(double value) {
    return static_cast<int>(std::lround(value / kTwipsPerPixel));
}

inline QRect twipsRect(double left, double top, double width, double height) {
    return {twips(left), twips(top), twips(width), twips(height)};
}

// Places a control at a rectangle given in twips; returns the control.
template <typename W> W *placeTwips(W *widget, double left, double top, double width, double height) {
    widget->setGeometry(twipsRect(left, top, width, height));
    return widget;
}
