#pragma once

#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <optional>
#include <sys/stat.h>

// A program folder, with the delivered setting.ini or without it, that can be written or not (by
// its permission bits, so it holds for root too), beside a fresh home and config folder that HOME
// and XDG_CONFIG_HOME name while the object lives.
class SettingsPlaces {
public:
    SettingsPlaces(bool programWritable, bool delivered)
        : program(m_root.path() + QStringLiteral("/program/")), home(m_root.path() + QStringLiteral("/home")),
          config(m_root.path() + QStringLiteral("/config")), m_home("HOME", QFile::encodeName(home)),
          m_config("XDG_CONFIG_HOME", QFile::encodeName(config)) {
        QDir().mkpath(program);
        QDir().mkpath(home);
        if (delivered) {
            QFile::copy(QStringLiteral(VIDTRAWL_SOURCE_DIR "/assets/setting.ini"),
                        program + QStringLiteral("setting.ini"));
            // An installed file is readable by all and writable by its owner.
            ::chmod(QFile::encodeName(program + QStringLiteral("setting.ini")).constData(), 0644);
        }
        if (!programWritable) {
            ::chmod(QFile::encodeName(program).constData(), 0555);
        }
    }
    ~SettingsPlaces() {
        // Writable again, so the temporary folder can go.
        ::chmod(QFile::encodeName(program).constData(), 0755);
    }
    SettingsPlaces(const SettingsPlaces &) = delete;
    SettingsPlaces &operator=(const SettingsPlaces &) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString userFolder() const { return config + QStringLiteral("/vidtrawl/"); }
    QString userFile() const { return userFolder() + QStringLiteral("setting.ini"); }
    QString programFile() const { return program + QStringLiteral("setting.ini"); }

    // Every file of the program folder with its bytes.
    QMap<QString, QByteArray> programFiles() const {
        QMap<QString, QByteArray> files;
        for (const QString &name : QDir(program).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            QFile f(program + name);
            files.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
        return files;
    }

    // The permission bits of a file or folder; -1 when it is missing.
    static int mode(const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777)
                                                                     : -1;
    }

private:
    QTemporaryDir m_root;

public:
    const QString program; // ending in "/"
    const QString home;
    const QString config; // what XDG_CONFIG_HOME names

private:
    ScopedEnv m_home;
    ScopedEnv m_config;
};
