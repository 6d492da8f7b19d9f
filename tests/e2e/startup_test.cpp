// Whole-program start-up runs on private copies of the program folder.
#include "core/settings/ProfileIni.h"
#include "support/ProgramFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Writes the folder into the copy's setting.ini before the program starts; callers add a trailing
// slash to the path. A failed write is a fatal failure that returns only from this helper, so the
// calling test then goes on.
void setDownloadFolder(const ProgramFolder &pf, const QString &folder) {
    ASSERT_TRUE(ProfileIni::write(pf.file(QStringLiteral("setting.ini")), QStringLiteral("Download"),
                                  QStringLiteral("Default location"), folder));
}

// Polls every 50 ms until the condition holds and returns true at once if it already does. It
// returns false only after more than ms milliseconds, for example more than the default 15000.
bool waitFor(const std::function<bool()> &condition, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

// A running program, ended with SIGTERM when the test is over.
class Running {
public:
    // Starts the executable with no arguments in env. A failed start is not reported here; tests
    // see it through process().state().
    Running(const ProgramFolder &pf, const QProcessEnvironment &env) {
        m_p.setProcessEnvironment(env);
        m_p.start(pf.executable(), {});
        m_p.waitForStarted();
    }
    // Asks the program to end first, so whatever it does on a normal exit still runs. It kills the
    // program only if it has not ended within 5 s, so a stuck run does not outlive the test.
    ~Running() {
        m_p.terminate();
        if (!m_p.waitForFinished(5000)) {
            m_p.kill();
            m_p.waitForFinished();
        }
    }
    QProcess &process() { return m_p; }
    // Everything the program wrote to stderr so far.
    QString err() {
        // Waits up to 200 ms for new output, then adds whatever stderr holds. Each call therefore
        // returns all text since start, which lets waitFor loops match a line that arrived between
        // polls.
        m_p.waitForReadyRead(200);
        m_err += QString::fromUtf8(m_p.readAllStandardError());
        return m_err;
    }

private:
    QProcess m_p;
    // Kept across calls because readAllStandardError drains the channel; without this, earlier
    // lines would be lost.
    QString m_err;
};

} // namespace

// With both display variables removed, a run that needed a window could not succeed. Exit code 0
// and the expected text show these options are handled without one.
TEST(Startup, VersionAndHelpNeedNoDisplay) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const RunResult v =
        runProgram(QStringLiteral(VIDTRAWL_PROGRAM_DIR "/vidtrawl"), {QStringLiteral("--version")}, env);
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_TRUE(v.out.startsWith(QStringLiteral("Vidtrawl "))) << v.out.toStdString();
    const RunResult h =
        runProgram(QStringLiteral(VIDTRAWL_PROGRAM_DIR "/vidtrawl"), {QStringLiteral("--help")}, env);
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_TRUE(h.out.contains(QStringLiteral("Usage"))) << h.out.toStdString();
}

TEST(Startup, MissingCoreLibraryRefusesToRun) {
    ProgramFolder pf;
    ASSERT_TRUE(pf.isValid());
    ASSERT_TRUE(QFile::remove(pf.file(QStringLiteral("Core.dll"))));
    // Records whether setting.ini was non-empty before the run, so the empty RunDay check below
    // proves the program stopped early rather than reading a blank file.
    const QByteArray before =
        QFile(pf.file(QStringLiteral("setting.ini"))).size() > 0 ? QByteArray("x") : QByteArray();
    const RunResult r = runProgram(pf.executable(), {}, pf.environment());
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.err.contains(QStringLiteral("MsgBox[Vidtrawl] Missed requisite file!")))
        << r.err.toStdString();
    // It ended before the settings were loaded: the day counter did not run.
    EXPECT_EQ(ProfileIni::read(pf.file(QStringLiteral("setting.ini")), QStringLiteral("General"),
                               QStringLiteral("RunDay")),
              QString());
    EXPECT_FALSE(before.isEmpty());
}

TEST(Startup, CreatesAMissingDownloadFolderAndSecondInstanceEndsSilently) {
    ProgramFolder pf;
    // The folder does not exist yet, so seeing it appear shows the first instance created it.
    const QString downloads = pf.home() + QStringLiteral("/Fresh");
    setDownloadFolder(pf, downloads + QLatin1Char('/'));
    Running first(pf, pf.environment());
    ASSERT_TRUE(waitFor([&] { return QFileInfo(downloads).isDir(); })) << "the download folder was not made";
    EXPECT_EQ(first.process().state(), QProcess::Running);

    // Runs while the first instance is alive. It must exit with 0 and show no message box, and the
    // first one must keep running.
    const RunResult second = runProgram(pf.executable(), {}, pf.environment());
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(second.err.contains(QStringLiteral("MsgBox"))) << second.err.toStdString();
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

TEST(Startup, DownloadFolderThatCannotBeMadeEndsTheProgram) {
    ProgramFolder pf;
    // Two missing parent levels under home make the folder impossible to create in one step. The
    // program must report it and end without leaving the folder behind.
    const QString folder = pf.home() + QStringLiteral("/no/such/parent");
    setDownloadFolder(pf, folder + QLatin1Char('/'));
    const RunResult r = runProgram(pf.executable(), {}, pf.environment());
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.err.contains(QStringLiteral("MsgBox[Load] '") + folder +
                               QStringLiteral("' is Invalid Save Directory!")))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(Startup, FileInPlaceOfTheFolderCountsAsExisting) {
    ProgramFolder pf;
    const QString path = pf.home() + QStringLiteral("/AFile");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    setDownloadFolder(pf, path + QLatin1Char('/'));
    Running app(pf, pf.environment());
    // Start-up has no visible result to wait for here, so a fixed pause gives it time to fail or
    // show a message box before the check.
    QThread::msleep(1500);
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_FALSE(app.err().contains(QStringLiteral("MsgBox")));
}

TEST(Startup, MissingSettingsFileIsReportedAndTheProgramRuns) {
    ProgramFolder pf;
    ASSERT_TRUE(QFile::remove(pf.file(QStringLiteral("setting.ini"))));
    Running app(pf, pf.environment());
    // With no settings file, the run's home Downloads folder appearing is the sign that start-up
    // got past settings loading.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(pf.home() + QStringLiteral("/Downloads")).isDir(); }));
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_TRUE(
        waitFor([&] { return app.err().contains(QStringLiteral("MsgBox[Vidtrawl] missed Setting file!")); }));
    EXPECT_FALSE(QFile::exists(pf.file(QStringLiteral("setting.ini")))); // start-up never creates it
}

TEST(Startup, ReadOnlySettingsRunWithTheValuesRead) {
    ProgramFolder pf;
    const QString ini = pf.file(QStringLiteral("setting.ini"));
    const QString downloads = pf.home() + QStringLiteral("/ReadOnlyRun");
    setDownloadFolder(pf, downloads + QLatin1Char('/'));
    // Read-only for everyone; the content comparison at the end shows start-up left the file byte
    // for byte unchanged.
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile before(ini);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray content = before.readAll();
    Running app(pf, pf.environment());
    ASSERT_TRUE(waitFor([&] { return QFileInfo(downloads).isDir(); })); // the value read is in use
    EXPECT_EQ(app.process().state(), QProcess::Running);
    QFile after(ini);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), content);
}
