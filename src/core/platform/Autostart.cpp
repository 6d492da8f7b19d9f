/*
 * Keeps or removes an XDG autostart desktop entry for the program. entryPath picks the file under
 * the config home, and quoteExec turns the executable's path into an Exec value. SetRunAtStartup
 * either deletes the entry or writes it whole through a save file, so a failed write leaves any
 * earlier entry as it was.
 */
#include "core/platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Autostart {

QString entryPath(const QString &baseName) {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated like an unset one, so the entry never lands relative
    // to the working folder.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/") + baseName + QStringLiteral(".desktop");
}

QString quoteExec(const QString &path) {
    // Desktop entry quoting: inside double quotes, ", `, $ and \ take a backslash; the Exec key's
    // own escaping then doubles every backslash once more.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // Example: /a$b becomes /a\$b in the loop, then /a\\$b here. Percent signs are doubled because
    // % starts a field code in an Exec value.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void SetRunAtStartup(bool on, const QString &programFolder, const QString &baseName) {
    const QString path = entryPath(baseName);
    if (!on) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    // Owner read and write only. commit() then puts the file into place in one step.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(baseName, quoteExec(programFolder + baseName));
    file.write(text.toUtf8());
    file.commit();
}

} // namespace Autostart
