#include "core/platform/ProcessList.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A long sleep started under the given executable file name.
class NamedProcess {
public:
    NamedProcess(const QTemporaryDir &dir, const QString &name) {
        const QString exe = dir.path() + QLatin1Char('/') + name;
        QFile::copy(QStringLiteral("/bin/sleep"), exe);
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        m_process.start(exe, {QStringLiteral("30")});
        m_process.waitForStarted();
    }
    ~NamedProcess() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

TEST(ProcessList, FindsByExecutableNameAndKillsOnlyTheExactName) {
    // A name of this test's own, so that no other program's process can match (an encoder of
    // another test, say).
    QTemporaryDir dir;
    NamedProcess upper(dir, QStringLiteral("VTPROBE-CASE.DLL"));
    ASSERT_EQ(upper.process().state(), QProcess::Running);

    EXPECT_TRUE(ProcessList::IsProcessRunning(QStringLiteral("vtprobe-case.dll"), false));
    EXPECT_TRUE(ProcessList::IsProcessRunning(QStringLiteral("vtprobe-case.dll"), true)); // keeps ".dll"
    EXPECT_FALSE(ProcessList::IsProcessRunning(QStringLiteral("vtprobe-case"), true)); // looked for as .exe
    EXPECT_FALSE(ProcessList::IsProcessRunning(QStringLiteral("vtprobe-case"), false));

    // The case-sensitive termination does not match a name that differs only in case.
    EXPECT_FALSE(ProcessList::KillProcess(QStringLiteral("vtprobe-case.dll")));
    EXPECT_EQ(upper.process().state(), QProcess::Running);

    EXPECT_TRUE(ProcessList::KillProcess(QStringLiteral("VTPROBE-CASE.DLL"), ::getpid()));
    EXPECT_TRUE(upper.process().waitForFinished(5000));
    EXPECT_FALSE(ProcessList::IsProcessRunning(QStringLiteral("vtprobe-case.dll"), false, ::getpid()));
}

TEST(ProcessList, ExeAppendedOnlyForUnknownEndings) {
    QTemporaryDir dir;
    NamedProcess exe(dir, QStringLiteral("tool.exe"));
    EXPECT_TRUE(ProcessList::IsProcessRunning(QStringLiteral("TOOL"), true));
    EXPECT_FALSE(ProcessList::IsProcessRunning(QStringLiteral("tool"), false));
}

TEST(ProcessList, ParentFilterLeavesOtherProcessesAlone) {
    QTemporaryDir dir;
    NamedProcess mine(dir, QStringLiteral("vt-probe.bin"));
    // Only children of the given parent count: our child is not a child of pid 1.
    EXPECT_TRUE(ProcessList::IsProcessRunning(QStringLiteral("vt-probe.bin"), false, ::getpid()));
    EXPECT_FALSE(ProcessList::IsProcessRunning(QStringLiteral("vt-probe.bin"), false, 1));
    EXPECT_FALSE(ProcessList::KillProcess(QStringLiteral("vt-probe.bin"), 1));
    EXPECT_EQ(mine.process().state(), QProcess::Running);
}
