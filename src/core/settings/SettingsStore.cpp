#include "core/settings/SettingsStore.h"

#include "core/settings/cInifile.h"

#include <QCoreApplication>
#include <QDir>

#include <limits>

namespace SettingsStore {

QString programFolder() {
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder;
}

QString homeDrivePrefix() {
    QString home = qEnvironmentVariable("HOME");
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
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<int> toInt16(const QString &text) {
    const auto value = toInt32(text);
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
    count.RunDay = ini.Value();
    if (!count.RunDay.isEmpty()) {
        ini.Key = QLatin1String(kRunDays);
        count.RunDays = toInt32(ini.Value()).value_or(0);
        if (count.RunDays == 0) {
            count.RunDay = QStringLiteral("1");
        }
        if (todayText != count.RunDay) {
            ini.Key = QLatin1String(kRunDay);
            ini.setValue(todayText);
            count.RunDay = todayText;
            if (count.RunDays < std::numeric_limits<std::int32_t>::max()) {
                count.RunDays += 1;
            }
            ini.Key = QLatin1String(kRunDays);
            ini.setValue(QString::number(count.RunDays));
        }
    } else {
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
