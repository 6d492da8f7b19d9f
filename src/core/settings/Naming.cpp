/*
 * Text helpers for file and folder names, URLs, and size, percent and speed labels, plus a
 * free-space query through statvfs. The name helpers replace characters not allowed in names with
 * '_' and drop control and bidirectional characters. The number labels go through withDecimalPoint
 * so the decimal separator follows the current locale.
 */
#include "core/settings/Naming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <sys/statvfs.h>

namespace {

// U+FF1A, the full-width colon, is replaced like ':' wherever names are cleaned.
const QChar kFullWidthColon(0xFF1A);

QString replaceEach(QString text, const QString &chars) {
    for (const QChar c : chars) {
        text.replace(c, QLatin1Char('_'));
    }
    return text;
}

QString withDecimalPoint(QString number) {
    const QString point = QLocale().decimalPoint();
    // Example: in a locale with ',' as the point, "12.35" becomes "12,35".
    if (point != QLatin1String(".")) {
        number.replace(QLatin1Char('.'), point);
    }
    return number;
}

} // namespace

namespace Naming {

QString ReplaceIllegalChars(const QString &text) {
    return StripControls(replaceEach(text, QString(kFullWidthColon) + QStringLiteral(":/*?<>|")));
}

QString StripControls(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
                          u == 0x200F || u == 0x061C;
        // Other_Control is the Cc category, so tabs and line breaks are dropped too.
        if (!bidi && c.category() != QChar::Other_Control) {
            out += c;
        }
    }
    return out;
}

QString IncludeBackSlash(const QString &folder) {
    // Unlike ReplaceIllegalChars, this keeps ':' and '/' and does not strip control characters.
    QString path = replaceEach(folder, QString(kFullWidthColon) + QStringLiteral("*?<>|"));
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path;
}

QString ExcludeBackSlash(const QString &folder, bool *failed) {
    if (failed) {
        *failed = folder.isEmpty();
    }
    if (folder.endsWith(QLatin1Char('/'))) {
        // Only one '/' is taken off: "a//" gives "a/".
        return folder.left(folder.size() - 1);
    }
    return folder;
}

QString GetFileNameFromURL(const QString &url) {
    const QString name = ReplaceIllegalChars(url.mid(url.lastIndexOf(QLatin1Char('/')) + 1));
    static const char *const fourCharEndings[] = {".flv", ".f4v", "iflv", ".mp4",
                                                  ".mp3", ".wmv", ".wma", ".avi"};
    // The ending is checked on the URL itself, not on the cleaned name. "iflv" has no dot, so it
    // matches any URL ending in those four letters.
    const QString tail4 = url.right(4).toLower();
    for (const char *ending : fourCharEndings) {
        if (tail4 == QLatin1String(ending)) {
            return name;
        }
    }
    if (url.right(3).toLower() == QLatin1String(".rm") || url.right(5).toLower() == QLatin1String(".rmvb")) {
        return name;
    }
    return {};
}

QString GetFileExtension(const QString &fileName) {
    // With no dot, lastIndexOf gives -1, so mid(0) returns the whole name.
    return fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
}

QString GetMainFileName(const QString &fileName) {
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.left(dot);
}

QString GetFreeFileName(const QString &folder, const QString &name, const QString &extension, bool withExt) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) {
        dir += QLatin1Char('/');
    }
    QString ext = extension;
    if (!ext.startsWith(QLatin1Char('.'))) {
        ext.prepend(QLatin1Char('.'));
    }
    // Numbering starts at 1 even when name + extension alone is free: ("clip", "mp4") gives
    // "clip(1).mp4" when that file is absent.
    for (qint64 n = 1;; ++n) {
        const QString numbered = name + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        if (!QFileInfo::exists(dir + numbered + ext)) {
            return withExt ? numbered + ext : numbered;
        }
    }
}

double GetDiskFreeSpaceGB(const QString &path) {
    // The folder may not exist yet (a download folder about to be made): ask its nearest parent.
    QString probe = QDir::cleanPath(QDir(path).absolutePath());
    // Climbs toward "/" until a path exists. "/" always stops the loop.
    while (!QFileInfo::exists(probe) && probe != QLatin1String("/")) {
        probe = QFileInfo(probe).absolutePath();
    }
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(probe).constData(), &st) != 0) {
        return 0;
    }
    // f_bavail counts the blocks an unprivileged user may use. It is multiplied by the fragment
    // size, then converted from bytes to GiB.
    return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / 1024.0 / 1024.0 / 1024.0;
}

QString GetSiteWord(const QString &url) {
    const qsizetype slashes = url.indexOf(QLatin1String("//"));
    if (slashes < 0) {
        return {};
    }
    const qsizetype end = url.indexOf(QLatin1Char('/'), slashes + 2);
    if (end < 0) {
        return {};
    }
    const QString host = url.mid(slashes + 2, end - slashes - 2);
    const qsizetype last = host.lastIndexOf(QLatin1Char('.'));
    if (last <= 0) {
        return {};
    }
    const qsizetype before = host.lastIndexOf(QLatin1Char('.'), last - 1);
    if (before < 0) {
        return {};
    }
    return host.mid(before + 1, last - before - 1);
}

QString SizeText(double bytes) {
    return withDecimalPoint(QString::number(bytes / 1024.0 / 1024.0, 'f', 2)) + QStringLiteral("MB");
}

QString SizeLabel(double bytes) {
    return QStringLiteral("File Size:") + SizeText(bytes);
}

QString PercentText(double fraction) {
    // Example: 0.426 gives 42.6, which rounds to 43.
    return QString::number(static_cast<qint64>(std::round(fraction * 100.0))) + QLatin1Char('%');
}

QString SpeedText(std::int64_t speed) {
    return QString::number(speed) + QStringLiteral("KB/S");
}

QString FreeSpaceText(double gigabytes) {
    // The value as the shortest decimal text (up to 15 significant digits), then cut after the
    // second digit behind the point.
    QString text = QString::number(gigabytes, 'g', 15);
    // 'g' may give exponent form for very small or very large values, such as 1e-05. Fixed form is
    // used then so the cut below works.
    if (text.contains(QLatin1Char('e'))) {
        text = QString::number(gigabytes, 'f', 15);
    }
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0) {
        // Keeps two digits after the point: 57.4391 -> 57.43. The value 57 has no point and stays
        // 57.
        text = text.left(point + 3);
    }
    return QStringLiteral("Disk Space:") + withDecimalPoint(text) + QStringLiteral("GB");
}

} // namespace Naming
