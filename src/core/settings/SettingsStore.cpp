/*
 * Finds the setting.ini to use and supplies helpers for loading and applying it. settingsFile
 * keeps the file beside the executable while that folder is writable. Otherwise it uses a per-user
 * folder and, on first use, copies the delivered file there through makeUserCopy and writeNewFile.
 * The remaining functions are pure text helpers: placeholder expansion and collapse, lenient
 * number parsing and date formatting. countDay reads and writes the run-day counter through a
 * cInifile whose Path the caller has already set.
 */
#include "core/settings/SettingsStore.h"

#include "core/settings/WriteWhole.h"

#include "core/settings/cInifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read-only by the owner's permission bits first, as everywhere in the program: root may write
// anything, yet a folder made read-only is left alone all the same. Then whether this user may
// write there at all (a system install belongs to root).
bool writableFolder(const QString &folder) {
    // W_OK is asked together with X_OK because creating an entry in a folder also needs search
    // permission on it.
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) != 0 &&
           ::access(native.constData(), W_OK | X_OK) == 0;
}

// Puts data at path, readable by the user only, all at once; a file that is there by then (another
// start made its copy meanwhile) stays as it is. Returns 0 or the error.
int writeNewFile(const QString &path, const QByteArray &data) {
    const QByteArray target = QFile::encodeName(path);
    // mkstemp replaces the six X's in place, so temporary then holds the real name that the rename
    // and unlink below use.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // created 0600
    if (fd < 0) {
        return errno;
    }
    bool ok = writeWhole(fd, data) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // With RENAME_NOREPLACE the rename fails with EEXIST when path appeared in the meantime; that
    // file is kept and the temporary one is removed below.
    if (ok &&
        ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (ok) {
        error = errno;
        // A file system without the no-replace rename takes a plain one.
        if ((error == EINVAL || error == ENOSYS) &&
            ::rename(temporary.constData(), target.constData()) == 0) {
            return 0;
        }
    }
    ::unlink(temporary.constData());
    if (error == EEXIST) {
        return 0;
    }
    // A failure that left errno at 0 is still reported as EIO, so a nonzero result always means
    // failure.
    return error != 0 ? error : EIO;
}

// Makes the user's settings folder (0700) and the user's copy of the delivered file in it; the
// reason when either cannot be made.
QString makeUserCopy(const QString &delivered, const QString &folder, const QString &path) {
    const QString shownFolder = QDir::cleanPath(folder);
    const QByteArray nativeFolder = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(nativeFolder.constData(), &st) != 0) {
        // Only folder itself is set to 0700; parent folders that mkpath creates keep their default
        // mode.
        if (!QDir().mkpath(folder) || ::chmod(nativeFolder.constData(), S_IRWXU) != 0) {
            return QStringLiteral("the folder %1 cannot be made").arg(shownFolder);
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("the folder %1 cannot be made").arg(shownFolder);
    }
    if (!writableFolder(folder)) {
        return QStringLiteral("the folder %1 is read-only").arg(shownFolder);
    }
    if (!QFileInfo::exists(delivered)) {
        return {}; // nothing to copy: the first Apply makes the file
    }
    QFile source(delivered);
    if (!source.open(QIODevice::ReadOnly)) {
        return QStringLiteral("%1 cannot be read").arg(delivered);
    }
    const QByteArray data = source.readAll();
    // readAll hands back whatever it got even when reading fails, so error() is checked to avoid
    // copying a cut-off file.
    if (source.error() != QFileDevice::NoError) {
        return QStringLiteral("%1 cannot be read").arg(delivered);
    }
    if (const int error = writeNewFile(path, data); error != 0) {
        return QStringLiteral("%1 cannot be made (%2)").arg(path, qt_error_string(error));
    }
    return {};
}

} // namespace

namespace SettingsStore {

QString programFolder() {
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder;
}

QString userSettingsFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    // Trailing slashes are chopped so that "/home/u/.config//" gives "/home/u/.config/vidtrawl/".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/vidtrawl/");
}

QString settingsFile(const QString &programFolder, QString *problem) {
    if (problem) {
        problem->clear();
    }
    const QString beside = programFolder + QLatin1String(kFileName);
    // A writable program folder wins even when a user copy already exists.
    if (writableFolder(programFolder)) {
        return beside;
    }
    const QString folder = userSettingsFolder();
    const QString path = folder + QLatin1String(kFileName);
    // Once the user file exists it is returned without further checks. A copy that failed is tried
    // again on each call for as long as no file is there.
    if (!QFileInfo::exists(path)) {
        const QString why = makeUserCopy(beside, folder, path);
        if (problem) {
            *problem = why;
        }
    }
    return path;
}

QString homeDrivePrefix() {
    QString home = qEnvironmentVariable("HOME");
    // A HOME of "/" chops to empty and still yields "/".
    while (home.endsWith(QLatin1Char('/'))) {
        home.chop(1);
    }
    return home + QLatin1Char('/');
}

QString initialDownloadPath() {
    return homeDrivePrefix() + QStringLiteral("Downloads/");
}

QString dateText(const QDate &date) {
    return date.toString(QStringLiteral("MM-dd-yyyy"));
}

QString expandFolder(const QString &text, const QString &appFolder, const QString &homePrefix) {
    QString out = text;
    // With appFolder "/opt/v/", "<app>/clips/" becomes "/opt/v/clips/".
    out.replace(QLatin1String(kAppPlaceholder), appFolder, Qt::CaseSensitive);
    out.replace(QLatin1String(kHomePlaceholder), homePrefix, Qt::CaseSensitive);
    return out;
}

QString collapseAppFolder(const QString &text, const QString &appFolder) {
    QString out = text;
    if (!appFolder.isEmpty()) {
        out.replace(appFolder, QLatin1String(kAppPlaceholder), Qt::CaseSensitive);
    }
    return out;
}

double leadingNumber(const QString &text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) {
        ++i;
    }
    const qsizetype start = i;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        ++i;
    }
    // isDigit also accepts digits of other scripts; the unicode() < 128 test stops the scan at
    // them.
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
    }
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
        }
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0.0;
}

std::optional<std::int32_t> toInt32(const QString &text) {
    bool ok = false;
    // Parsing to 64 bits first lets "3000000000" be refused instead of wrapping; blanks around the
    // number are trimmed.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<int> toInt16(const QString &text) {
    const auto value = toInt32(text);
    // "-40000" fits 32 bits but not 16, so nothing is returned.
    if (!value || *value < std::numeric_limits<std::int16_t>::min() ||
        *value > std::numeric_limits<std::int16_t>::max()) {
        return std::nullopt;
    }
    return *value;
}

DayCount countDay(cInifile &ini, const QDate &today) {
    DayCount count;
    const QString todayText = dateText(today);
    ini.Section = QLatin1String(kGeneral);
    ini.Key = QLatin1String(kRunDay);
    // Section is left at General on return.
    count.RunDay = ini.Value();
    if (!count.RunDay.isEmpty()) {
        ini.Key = QLatin1String(kRunDays);
        count.RunDays = toInt32(ini.Value()).value_or(0);
        // A zero or unreadable count sets RunDay to "1", which never equals a date text, so the
        // branch below stores today and the count becomes 1.
        if (count.RunDays == 0) {
            count.RunDay = QStringLiteral("1");
        }
        if (todayText != count.RunDay) {
            ini.Key = QLatin1String(kRunDay);
            ini.setValue(todayText);
            count.RunDay = todayText;
            // The count stops at the int32 maximum instead of wrapping.
            if (count.RunDays < std::numeric_limits<std::int32_t>::max()) {
                count.RunDays += 1;
            }
            ini.Key = QLatin1String(kRunDays);
            ini.setValue(QString::number(count.RunDays));
        }
    } else {
        // With no stored RunDay, today is counted as day one.
        ini.Key = QLatin1String(kRunDay);
        ini.setValue(todayText);
        count.RunDay = todayText;
        count.RunDays = 1;
        ini.Key = QLatin1String(kRunDays);
        ini.setValue(QStringLiteral("1"));
    }
    return count;
}

} // namespace SettingsStore
