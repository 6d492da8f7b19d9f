/*
 * Reads and writes single keys of INI-style profile files. read scans lines in order and returns
 * the first matching key within a matching section, comparing names without regard to case. write
 * edits the line list in memory and keeps the file's line ending. replaceFile then writes the
 * result to a temporary file next to the target and renames it over the target, so a reader never
 * sees a half-written file.
 */
#include "core/settings/ProfileIni.h"

#include "core/settings/WriteWhole.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QList<QByteArray> splitLines(const QByteArray &data) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        // A last line without '\n' is kept. A final '\n' adds no empty line because the loop stops
        // at the end of the data.
        if (end < 0) {
            end = data.size();
        }
        QByteArray line = data.mid(start, end - start);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines.append(line);
        start = end + 1;
    }
    return lines;
}

bool readFile(const QString &path, QByteArray &out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    out = f.readAll();
    return true;
}

// "[name]" with optional blanks around the name; anything after the closing bracket is ignored.
bool sectionName(const QByteArray &line, QByteArray &name) {
    const QByteArray t = line.trimmed();
    if (!t.startsWith('[')) {
        return false;
    }
    const qsizetype close = t.indexOf(']');
    if (close < 0) {
        return false;
    }
    name = t.mid(1, close - 1).trimmed();
    return true;
}

bool keyOf(const QByteArray &line, QByteArray &key, QByteArray &value) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) {
        return false;
    }
    key = line.left(eq).trimmed();
    // The value keeps its blanks here; read trims it.
    value = line.mid(eq + 1);
    return !key.isEmpty();
}

bool hasLineBreak(const QString &text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool sameName(const QByteArray &a, const QString &b) {
    return QString::fromUtf8(a).compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Mirrors the platform's notion of a read-only file or folder by its permission bits, so the
// program behaves the same for an administrator as for a user.
bool ownerWritable(const QByteArray &nativePath) {
    struct stat st {};
    if (::stat(nativePath.constData(), &st) != 0) {
        return false;
    }
    // Only the owner's write bit counts. The file's actual owner and the caller's identity are not
    // compared.
    return (st.st_mode & S_IWUSR) != 0;
}

bool replaceFile(const QString &path, const QByteArray &data) {
    const QByteArray native = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (!ownerWritable(folder)) {
        return false;
    }
    struct stat st {};
    // An existing target whose owner write bit is clear is left alone. A missing target is fine.
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
        return false;
    }
    QByteArray tmpl = native + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data()); // created 0600: the user's alone
    if (fd < 0) {
        return false;
    }
    // fsync runs before the rename so the renamed file has its data on disk. Any failure removes
    // the temporary file and leaves the target unchanged.
    const bool ok = writeWhole(fd, data) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmpl.constData(), native.constData()) != 0) {
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

} // namespace

namespace ProfileIni {

QString read(const QString &path, const QString &section, const QString &key, const QString &defaultValue) {
    QByteArray data;
    if (!readFile(path, data)) {
        return defaultValue.left(kMaxValueLength);
    }
    bool inSection = false;
    for (const QByteArray &line : splitLines(data)) {
        QByteArray name;
        if (sectionName(line, name)) {
            // Every header re-decides inSection, so a repeated section name is searched again
            // later in the file.
            inSection = sameName(name, section);
            continue;
        }
        QByteArray k;
        QByteArray v;
        if (inSection && keyOf(line, k, v) && sameName(k, key)) {
            QString value = QString::fromUtf8(v).trimmed();
            // One pair of surrounding double quotes is removed: a value written as "a b" is read
            // as a b.
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
                value = value.mid(1, value.size() - 2);
            }
            return value.left(kMaxValueLength);
        }
    }
    return defaultValue.left(kMaxValueLength);
}

bool write(const QString &path, const QString &section, const QString &key, const QString &value) {
    // Line breaks would split the written line into several, so they are refused.
    if (section.trimmed().isEmpty() || key.trimmed().isEmpty() || hasLineBreak(section) ||
        hasLineBreak(key) || hasLineBreak(value)) {
        return false;
    }
    QByteArray data;
    const bool exists = QFileInfo::exists(path);
    if (exists && !readFile(path, data)) {
        return false;
    }
    // A new file gets CRLF. An existing file keeps CRLF if it holds any, and LF otherwise.
    const QByteArray eol = data.contains("\r\n") || !exists ? QByteArray("\r\n") : QByteArray("\n");
    const QByteArray newLine = key.trimmed().toUtf8() + '=' + value.toUtf8();

    QList<QByteArray> lines = splitLines(data);
    qsizetype sectionAt = -1;     // the header line of the section
    qsizetype lastInSection = -1; // last non-blank line of the section
    bool inSection = false;
    bool replaced = false;
    for (qsizetype i = 0; i < lines.size() && !replaced; ++i) {
        QByteArray name;
        if (sectionName(lines[i], name)) {
            if (inSection) {
                // Only the first section with the name is edited; the walk stops at the next
                // header.
                break; // the key is not in its section: it goes after the section's last line
            }
            inSection = sameName(name, section);
            if (inSection) {
                sectionAt = lastInSection = i;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        QByteArray k;
        QByteArray v;
        if (keyOf(lines[i], k, v) && sameName(k, key)) {
            lines[i] = newLine;
            replaced = true;
        } else if (!lines[i].trimmed().isEmpty()) {
            // Trailing blank lines are not counted, so a new key lands before them. For example,
            // [a], x=1, blank, [b] becomes [a], x=1, y=2, blank, [b].
            lastInSection = i;
        }
    }
    if (!replaced) {
        if (sectionAt >= 0) {
            lines.insert(lastInSection + 1, newLine);
        } else {
            // A blank line separates the new section from non-blank text before it.
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) {
                lines.append(QByteArray());
            }
            lines.append('[' + section.trimmed().toUtf8() + ']');
            lines.append(newLine);
        }
    }
    QByteArray out;
    for (const QByteArray &line : lines) {
        out += line;
        // Every line, the last one included, ends in eol.
        out += eol;
    }
    return replaceFile(path, out);
}

} // namespace ProfileIni
