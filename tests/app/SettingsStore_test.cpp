#include "core/settings/SettingsStore.h"
#include "core/settings/cInifile.h"
#include "core/settings/ProfileIni.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace S = SettingsStore;

namespace {

struct DayCase {
    const char *name;
    const char *runDay;  // nullptr: key absent
    const char *runDays; // nullptr: key absent
    const char *expectedDay;
    int expectedDays;
    bool writes;
};

QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SettingsStore, DayCounter) {
    const QDate today(2026, 3, 7);
    const DayCase cases[] = {
        {"first start", nullptr, nullptr, "03-07-2026", 1, true},
        {"new day", "03-06-2026", "4", "03-07-2026", 5, true},
        {"same day", "03-07-2026", "4", "03-07-2026", 4, false},
        {"zero count", "03-07-2026", "0", "03-07-2026", 1, true},
        {"count not a number", "03-07-2026", "x", "03-07-2026", 1, true},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/setting.ini");
        ProfileIni::write(path, QStringLiteral("General"), QStringLiteral("Other"), QStringLiteral("x"));
        if (c.runDay) {
            ProfileIni::write(path, QStringLiteral("General"), QStringLiteral("RunDay"),
                              QString::fromLatin1(c.runDay));
        }
        if (c.runDays) {
            ProfileIni::write(path, QStringLiteral("General"), QStringLiteral("RunDays"),
                              QString::fromLatin1(c.runDays));
        }
        const QByteArray before = contents(path);
        cInifile ini;
        ini.Path = path;
        const S::DayCount count = S::countDay(ini, today);
        EXPECT_EQ(count.RunDay, QString::fromLatin1(c.expectedDay)) << c.name;
        EXPECT_EQ(count.RunDays, c.expectedDays) << c.name;
        EXPECT_EQ(ProfileIni::read(path, QStringLiteral("General"), QStringLiteral("RunDays")),
                  QString::number(c.expectedDays))
            << c.name;
        EXPECT_EQ(contents(path) != before, c.writes) << c.name;
    }
}

TEST(SettingsStore, DateTextIgnoresLocale) {
    EXPECT_EQ(S::dateText(QDate(2027, 1, 2)), QStringLiteral("01-02-2027"));
}

TEST(SettingsStore, FolderPlaceholders) {
    const QString app = QStringLiteral("/opt/vid/");
    const QString home = QStringLiteral("/home/u/");
    EXPECT_EQ(S::expandFolder(QStringLiteral("<app>/Video/"), app, home), QStringLiteral("/opt/vid/Video/"));
    EXPECT_EQ(S::expandFolder(QStringLiteral("<HomeDrive>/Downloads/"), app, home),
              QStringLiteral("/home/u/Downloads/"));
    EXPECT_EQ(S::expandFolder(QStringLiteral("<APP>/Video/"), app, home), QStringLiteral("<APP>/Video/"));
    EXPECT_EQ(S::expandFolder(QStringLiteral("<HomeDrive>/x/"), app, QStringLiteral("/")),
              QStringLiteral("/x/"));
    EXPECT_EQ(S::collapseAppFolder(QStringLiteral("/opt/vid/Video/"), app), QStringLiteral("<app>/Video/"));
    EXPECT_EQ(S::collapseAppFolder(QStringLiteral("/OPT/vid/Video/"), app),
              QStringLiteral("/OPT/vid/Video/"));
    EXPECT_EQ(S::collapseAppFolder(QStringLiteral("/srv/media/"), app), QStringLiteral("/srv/media/"));
}

TEST(SettingsStore, NumbersFromText) {
    EXPECT_EQ(S::leadingNumber(QStringLiteral("12abc")), 12);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("  250")), 250);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("abc")), 0);
    EXPECT_EQ(S::leadingNumber(QString()), 0);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("-3")), -3);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("0.5")), 0.5);
    EXPECT_EQ(S::toInt16(QStringLiteral("1")), 1);
    EXPECT_EQ(S::toInt16(QStringLiteral(" 3 ")), 3);
    EXPECT_EQ(S::toInt16(QStringLiteral("40000")), std::nullopt);
    EXPECT_EQ(S::toInt16(QStringLiteral("yes")), std::nullopt);
    EXPECT_EQ(S::toInt16(QString()), std::nullopt);
}
