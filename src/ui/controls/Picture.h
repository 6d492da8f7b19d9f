#pragma once

#include <QIcon>
#include <QPixmap>

// A picture as a picture property holds it: nothing, a bitmap or an icon. Some properties take
// only icons, so the kind travels with the picture.
class Picture {
public:
    // The kinds, numbered as picture types are conventionally numbered.
    enum Type { None = 0, Bitmap = 1, Icon = 3 };

    Picture() = default;
    static Picture fromIcon(const QIcon &icon) {
        Picture p;
        p.m_type = icon.isNull() ? None : Icon;
        p.m_icon = icon;
        return p;
    }
    static Picture fromBitmap(const QPixmap &pixmap) {
        Picture p;
        p.m_type = pixmap.isNull() ? None : Bitmap;
        p.m_pixmap = pixmap;
        return p;
    }

    Type type() const { return m_type; }
    bool isIcon() const { return m_type == Icon; }
    QIcon icon() const { return m_icon; }
    QPixmap pixmap() const { return m_pixmap; }

    // The same picture: an icon matches only itself (or a copy of it), whatever it looks like.
    bool operator==(const Picture &other) const {
        return m_type == other.m_type && m_icon.cacheKey() == other.m_icon.cacheKey() &&
               m_pixmap.cacheKey() == other.m_pixmap.cacheKey();
    }

private:
    Type m_type = None;
    QIcon m_icon;
    QPixmap m_pixmap;
};

Q_DECLARE_METATYPE(Picture)
