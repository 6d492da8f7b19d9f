/*
 * Tests the SettingsStore helpers: the run-day counter kept in setting.ini, the locale-free date
 * text, the folder placeholders, number parsing, and the choice of settings file between the
 * program folder and the user's config folder. Each case builds its files in a temporary folder.
 * The day counter's file is compared byte for byte before and after the call, to prove when it is
 * written. The settings-file cases also check the folder and file modes and that the program
 * folder's files never change.
 */
#include "core/settings/ProfileIni.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/cInifile.h"
#include "support/SettingsPlaces.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace S = SettingsStore;

namespace {

// A case gives the stored RunDay and RunDays values (absent when null), the expected result and
// whether the file must change.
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
    // An unreadable file gives an empty array, so a missing file compares as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SettingsStore, DayCounter) {
    // A fixed day keeps the cases independent of the clock.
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
        // The extra key ensures the file and its section exist even when neither day key is
        // written, so the byte snapshot has a baseline.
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
        // The stored count is checked in every case, including those where nothing is written.
        EXPECT_EQ(ProfileIni::read(path, QStringLiteral("General"), QStringLiteral("RunDays")),
                  QString::number(c.expectedDays))
            << c.name;
        EXPECT_EQ(contents(path) != before, c.writes) << c.name;
    }
}

TEST(SettingsStore, DateTextIgnoresLocale) {
    // Month, day and year, zero-padded and joined by "-", whatever the locale.
    EXPECT_EQ(S::dateText(QDate(2027, 1, 2)), QStringLiteral("01-02-2027"));
}

TEST(SettingsStore, FolderPlaceholders) {
    const QString app = QStringLiteral("/opt/vid/");
    const QString home = QStringLiteral("/home/u/");
    // The placeholders match case-sensitively, so "<APP>" stays. A home of "/" does not double the
    // slash: "<HomeDrive>/x/" gives "/x/".
    EXPECT_EQ(S::expandFolder(QStringLiteral("<app>/Video/"), app, home), QStringLiteral("/opt/vid/Video/"));
    EXPECT_EQ(S::expandFolder(QStringLiteral("<HomeDrive>/Downloads/"), app, home),
              QStringLiteral("/home/u/Downloads/"));
    EXPECT_EQ(S::expandFolder(QStringLiteral("<APP>/Video/"), app, home), QStringLiteral("<APP>/Video/"));
    EXPECT_EQ(S::expandFolder(QStringLiteral("<HomeDrive>/x/"), app, QStringLiteral("/")),
              QStringLiteral("/x/"));
    // Collapsing needs the exact app folder as a prefix; a different case or another folder stays
    // as given.
    EXPECT_EQ(S::collapseAppFolder(QStringLiteral("/opt/vid/Video/"), app), QStringLiteral("<app>/Video/"));
    EXPECT_EQ(S::collapseAppFolder(QStringLiteral("/OPT/vid/Video/"), app),
              QStringLiteral("/OPT/vid/Video/"));
    EXPECT_EQ(S::collapseAppFolder(QStringLiteral("/srv/media/"), app), QStringLiteral("/srv/media/"));
}

TEST(SettingsStore, NumbersFromText) {
    // leadingNumber reads a leading number, with spaces, a sign or decimals, and gives 0 when
    // there is none.
    EXPECT_EQ(S::leadingNumber(QStringLiteral("12abc")), 12);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("  250")), 250);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("abc")), 0);
    EXPECT_EQ(S::leadingNumber(QString()), 0);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("-3")), -3);
    EXPECT_EQ(S::leadingNumber(QStringLiteral("0.5")), 0.5);
    // toInt16 needs the whole trimmed text to be an integer within 16 bits: 40000 is out of range
    // and gives nullopt.
    EXPECT_EQ(S::toInt16(QStringLiteral("1")), 1);
    EXPECT_EQ(S::toInt16(QStringLiteral(" 3 ")), 3);
    EXPECT_EQ(S::toInt16(QStringLiteral("40000")), std::nullopt);
    EXPECT_EQ(S::toInt16(QStringLiteral("yes")), std::nullopt);
    EXPECT_EQ(S::toInt16(QString()), std::nullopt);
}

// settingsFile keeps the file beside the program when that folder is writable; otherwise it uses
// the user's config folder and copies the delivered file there once, when one exists.
TEST(SettingsStore, SettingsFileIsTheUsersWhereTheProgramFolderIsNot) {
    enum class Config { Fresh, Unset, HeldAlready, NotAFolder, ReadOnly };
    enum class Where { Beside, User, DefaultUser };
    struct Case {
        const char *name;
        bool programWritable;
        bool delivered;
        Config config;
        Where where;
        // "delivered" means a byte copy of the program folder's setting.ini; "own" means the bytes
        // written earlier in the case.
        const char *userBytes; // the user's file afterwards: "delivered", "own" or nullptr (none)
        bool problem;
    };
    const Case cases[] = {
        {"a build or portable copy keeps its own file", true, true, Config::Fresh, Where::Beside, nullptr,
         false},
        {"a system install copies the delivered file", false, true, Config::Fresh, Where::User, "delivered",
         false},
        {"no delivered file: the first Apply makes one", false, false, Config::Fresh, Where::User, nullptr,
         false},
        {"the user's copy is kept", false, true, Config::HeldAlready, Where::User, "own", false},
        {"no XDG_CONFIG_HOME: ~/.config", false, true, Config::Unset, Where::DefaultUser, "delivered", false},
        {"the config folder cannot be made", false, true, Config::NotAFolder, Where::User, nullptr, true},
        {"the config folder is read-only", false, true, Config::ReadOnly, Where::User, nullptr, true},
    };
    for (const Case &c : cases) {
        SettingsPlaces places(c.programWritable, c.delivered);
        ASSERT_TRUE(places.isValid());
        // A snapshot of the program folder's files, to prove settingsFile changes none of them.
        const auto programBefore = places.programFiles();
        std::optional<ScopedEnv> unset;
        const QByteArray own = "[General]\nRunDays=9\n";
        switch (c.config) {
        case Config::Fresh:
            break;
        case Config::Unset:
            // XDG_CONFIG_HOME is unset for this case, so the file must land under the home
            // folder's .config.
            unset.emplace("XDG_CONFIG_HOME", std::nullopt);
            break;
        case Config::HeldAlready: {
            QDir().mkpath(places.userFolder());
            QFile f(places.userFile());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(own);
            break;
        }
        case Config::NotAFolder: {
            // A plain file at the config path keeps the config folder from being made.
            QFile f(places.config);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            break;
        }
        case Config::ReadOnly:
            QDir().mkpath(places.userFolder());
            // Owner read and execute only: the folder exists but nothing can be written into it.
            QFile::setPermissions(places.userFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            break;
        }
        const QString defaultUserFile = places.home + QStringLiteral("/.config/vidtrawl/setting.ini");
        const QString userFile = c.where == Where::DefaultUser ? defaultUserFile : places.userFile();

        // The "stale" text shows that settingsFile clears the problem on success and sets it on
        // failure.
        QString problem = QStringLiteral("stale");
        const QString path = S::settingsFile(places.program, &problem);
        // Write permission is given back after the call so the checks can look inside and the
        // temporary folder can be removed.
        QFile::setPermissions(places.userFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner); // for the look inside

        EXPECT_EQ(path, c.where == Where::Beside ? places.programFile() : userFile) << c.name;
        EXPECT_EQ(!problem.isEmpty(), c.problem) << c.name << ": " << problem.toStdString();
        EXPECT_EQ(places.programFiles(), programBefore) << c.name;
        if (c.where == Where::Beside) {
            // A file beside the program must not create any user folder.
            EXPECT_FALSE(QFileInfo::exists(places.userFolder())) << c.name;
            continue;
        }
        const QString userFolder = QFileInfo(userFile).path();
        if (!c.problem) {
            // A folder made by settingsFile must be private to the owner.
            EXPECT_EQ(SettingsPlaces::mode(userFolder), 0700) << c.name;
        }
        const QByteArray expected = !c.userBytes                       ? QByteArray()
                                    : QByteArray(c.userBytes) == "own" ? own
                                                                       : programBefore.value("setting.ini");
        EXPECT_EQ(QFileInfo::exists(userFile), c.userBytes != nullptr) << c.name;
        if (c.userBytes) {
            QFile f(userFile);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(f.readAll(), expected) << c.name;
        }
        if (c.userBytes && QByteArray(c.userBytes) == "delivered") {
            // The copied delivered file must be readable and writable only by its owner.
            EXPECT_EQ(SettingsPlaces::mode(userFile), 0600) << c.name;
        }
        if (c.userBytes) {
            // Only setting.ini may remain, with no temporary copy beside it.
            EXPECT_EQ(QDir(userFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"setting.ini"})
                << c.name << ": nothing left over beside it";
        }
    }
}
