/*
 * Checks the autostart entry on Linux. With XDG_CONFIG_HOME pointed at a temporary folder, the
 * entry must be a .desktop file in its autostart folder. It is written when turned on and removed
 * when turned off, and its Exec path is quoted.
 */
#include "core/platform/Autostart.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Autostart, EntryWrittenWhenOnAndRemovedWhenOff) {
    QTemporaryDir config;
    // Set before entryPath, so the entry is looked for under the temporary folder and not in the
    // user's real configuration.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = Autostart::entryPath(QStringLiteral("vidtrawl"));
    EXPECT_EQ(entry, config.path() + QStringLiteral("/autostart/vidtrawl.desktop"));

    Autostart::SetRunAtStartup(false, QStringLiteral("/opt/vid/"),
                               QStringLiteral("vidtrawl")); // none: nothing happens
    EXPECT_FALSE(QFile::exists(entry));

    Autostart::SetRunAtStartup(true, QStringLiteral("/opt/my vid/"), QStringLiteral("vidtrawl"));
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("Type=Application\n"));
    EXPECT_TRUE(text.contains("Exec=\"/opt/my vid/vidtrawl\"\n"));
    // Group and others may not read the entry: after masking, no read bits for them may remain.
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    Autostart::SetRunAtStartup(false, QStringLiteral("/opt/my vid/"), QStringLiteral("vidtrawl"));
    EXPECT_FALSE(QFile::exists(entry));
}

TEST(Autostart, ExecQuoting) {
    EXPECT_EQ(Autostart::quoteExec(QStringLiteral("/a b/c")), QStringLiteral("\"/a b/c\""));
    // In the expected text, each double quote, dollar and backquote gets two backslashes before
    // it, the percent sign is doubled and the whole path is wrapped in quotes.
    EXPECT_EQ(Autostart::quoteExec(QStringLiteral("/a\"$`/100%")),
              QStringLiteral("\"/a\\\\\"\\\\$\\\\`/100%%\""));
}
