// The console runner: pieces of at most 256 bytes in order, the empty last piece, one CommandOver,
// its three failure messages, and runs nested inside one another.
#include "ConvertTestSupport.h"
#include "core/convert/CDOSOutputs.h"
#include "ui/controls/RunnerMessageBoxes.h"
#include "support/MessageBoxSpy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Everything a runner reports, in order: a piece is its text, the end is "<over>".
struct Recorder {
    // Both signals feed one list, so their relative order is kept. Each piece is appended as
    // given, including the empty final piece, and each CommandOver adds "<over>". A test can then
    // compare the whole sequence with a single check.
    explicit Recorder(CDOSOutputs &runner) {
        QObject::connect(&runner, &CDOSOutputs::ReceiveOutputs,
                         [this](const QString &chunk) { events << chunk; });
        QObject::connect(&runner, &CDOSOutputs::CommandOver, [this] { events << QStringLiteral("<over>"); });
    }
    // Starts empty, so an empty list after a failing run means neither signal fired.
    QStringList events;
};

// Collects the runner's error messages instead of showing them.
struct Messages {
    // Installs a collecting handler and keeps the one that was in place before. The handler is set
    // through a static call rather than per runner, so it must be put back when this object goes
    // away.
    Messages() {
        m_old = CDOSOutputs::setMessageHandler([this](const QString &text) { texts << text; });
    }
    // Without this, a handler that captures this object would outlive it, and later runs would
    // report into a destroyed list.
    ~Messages() { CDOSOutputs::setMessageHandler(std::move(m_old)); }
    QStringList texts;

private:
    // The handler that was active before construction; the destructor moves it back.
    CDOSOutputs::MessageHandler m_old;
};

} // namespace

// printf pads 7 to 1000 characters, giving 999 zeros then 7. In 256-byte pieces that is 3 × 256 +
// 232, so at least four data pieces come out. More are allowed because the pipe may hand the bytes
// over in several reads.
TEST(CDOSOutputs, OneWriteOf1000BytesComesInPiecesOf256ThenAnEmptyPieceThenCommandOver) {
    CDOSOutputs runner;
    Recorder rec(runner);
    const QString result = runner.ExecuteCommand(QStringLiteral("sh -c \"printf '%01000d' 7\""));

    const QString expected = QString(999, QLatin1Char('0')) + QLatin1Char('7');
    ASSERT_GE(rec.events.size(), 6); // four pieces at least, the empty one, the end
    EXPECT_EQ(rec.events[0].size(), 256);
    EXPECT_EQ(rec.events[1].size(), 256);
    EXPECT_EQ(rec.events[2].size(), 256);
    EXPECT_EQ(rec.events.last(), QStringLiteral("<over>"));
    EXPECT_EQ(rec.events[rec.events.size() - 2], QString());
    QString joined;
    // Stopping at i + 2 leaves out the empty piece and the end marker, so only data pieces are
    // size-checked and joined.
    for (qsizetype i = 0; i + 2 < rec.events.size(); ++i) {
        EXPECT_LE(rec.events[i].size(), CDOSOutputs::kChunkBytes);
        EXPECT_FALSE(rec.events[i].isEmpty()) << "only the last piece is empty";
        joined += rec.events[i];
    }
    EXPECT_EQ(joined, expected);
    // The joined pieces, the stored Outputs() and the returned string must all be the same text.
    EXPECT_EQ(runner.Outputs(), expected);
    EXPECT_EQ(result, expected);
    EXPECT_EQ(rec.events.count(QStringLiteral("<over>")), 1);
}

// With nothing written, the empty piece still comes before the end, so it marks the end of data
// whether or not any data came.
TEST(CDOSOutputs, NoOutputGivesOneEmptyPieceAndTheEnd) {
    CDOSOutputs runner;
    Recorder rec(runner);
    EXPECT_EQ(runner.ExecuteCommand(QStringLiteral("true")), QString());
    EXPECT_EQ(rec.events, (QStringList{QString(), QStringLiteral("<over>")}));
}

// Standard error is merged into the same text in the order the shell wrote the lines. Exit code 3
// is a normal exit, so crashed() stays false.
TEST(CDOSOutputs, ErrorsAndOutputShareOneStreamInTheOrderWritten) {
    CDOSOutputs runner;
    const QString out = runner.ExecuteCommand(
        QStringLiteral("sh -c \"echo out1; echo err1 >&2; echo out2; echo err2 >&2; exit 3\""));
    EXPECT_EQ(out, QStringLiteral("out1\nerr1\nout2\nerr2\n"));
    EXPECT_EQ(runner.exitCode(), 3);
    EXPECT_FALSE(runner.crashed());
}

// With no argument the stored line runs. Giving one both runs it and replaces the stored line,
// which the last call confirms.
TEST(CDOSOutputs, EmptyArgumentRunsTheStoredLineAndAGivenOneReplacesIt) {
    CDOSOutputs runner;
    runner.setCommandLine(QStringLiteral("echo stored"));
    EXPECT_EQ(runner.ExecuteCommand(), QStringLiteral("stored\n"));
    EXPECT_EQ(runner.ExecuteCommand(QStringLiteral("echo given")), QStringLiteral("given\n"));
    EXPECT_EQ(runner.CommandLine(), QStringLiteral("echo given"));
    EXPECT_EQ(runner.ExecuteCommand(), QStringLiteral("given\n"));
}

TEST(CDOSOutputs, AnArgumentListIsRunAsGivenAndTheTextOnlyShown) {
    CDOSOutputs runner;
    // Quotes, spaces, a leading "-" and shell syntax reach the program untouched, one argument each.
    const QStringList args{QStringLiteral("%s|"), QStringLiteral("a \"quoted\" name"), QStringLiteral("-n"),
                           QStringLiteral("$(echo no); echo no")};
    // The display text, program and arguments are given separately. printf reuses its format "%s|"
    // for each remaining argument, so the output is every argument followed by "|". This shows
    // none of them was split, unquoted or expanded by a shell.
    runner.setCommand(QStringLiteral("printf (shown text)"), QStringLiteral("printf"), args);
    EXPECT_EQ(runner.ExecuteCommand(), QStringLiteral("a \"quoted\" name|-n|$(echo no); echo no|"));
    // CommandLine() returns the display text, not anything rebuilt from the program and its
    // arguments.
    EXPECT_EQ(runner.CommandLine(), QStringLiteral("printf (shown text)"));
}

// In each case a successful run first fills Outputs(). The failing run must then return empty,
// emit no signal and report exactly one message, and the earlier output must stay.
TEST(CDOSOutputs, FailuresShowTheirMessageRaiseNothingAndKeepTheLastOutputs) {
    struct Case {
        const char *commandLine;
        const char *message;
    };
    // The cases are an empty line, a path that does not exist, and a line whose only word is an
    // empty quoted name.
    const Case cases[] = {
        {"", "Command Line empty"},
        {"/nonexistent/program --flag", "File or command not found"},
        {"\"\"", "File or command not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commandLine);
        CDOSOutputs runner;
        ASSERT_EQ(runner.ExecuteCommand(QStringLiteral("echo before")), QStringLiteral("before\n"));
        // Recorder and Messages are made after the first run, so they collect only what the
        // failing run produces.
        Recorder rec(runner);
        Messages messages;
        runner.setCommandLine(QString::fromUtf8(c.commandLine));
        EXPECT_EQ(runner.ExecuteCommand(), QString());
        EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(c.message)});
        EXPECT_TRUE(rec.events.isEmpty());
        EXPECT_EQ(runner.Outputs(), QStringLiteral("before\n"));
    }
}

// The soft descriptor limit is lowered to at most 512 so that the loop exhausting it stays short.
// Opening /dev/null until open fails leaves no descriptor for the runner's pipe.
TEST(CDOSOutputs, NoPipeLeftSaysCreatePipeFailedWithTheErrorNumber) {
    CDOSOutputs runner;
    Recorder rec(runner);
    Messages messages;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    QList<int> held; // every descriptor that is left, so none remains for a pipe
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        held << fd;
    }
    // The descriptors are closed and the old limit restored before any check, so the rest of the
    // test process gets them back whatever the results.
    const QString result = runner.ExecuteCommand(QStringLiteral("echo unreachable"));
    for (const int fd : held) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(result, QString());
    EXPECT_EQ(messages.texts, QStringList{QStringLiteral("CreatePipe failed. Error: 24")}); // EMFILE
    EXPECT_TRUE(rec.events.isEmpty());
}

// The handler is cleared, then installRunnerMessageBoxes installs the program's own. The spy
// captures the box that a missing program produces: a critical icon, the program title and only an
// Ok button.
TEST(CDOSOutputs, MessagesAreTheProgramsCriticalBoxesOnceInstalled) {
    MessageBoxSpy spy;
    const CDOSOutputs::MessageHandler old = CDOSOutputs::setMessageHandler({});
    installRunnerMessageBoxes();
    CDOSOutputs runner;
    runner.ExecuteCommand(QStringLiteral("/nonexistent/avformat.dll"));
    // The earlier handler is restored before the assertions, so a failing ASSERT cannot leave the
    // box handler installed for later tests.
    CDOSOutputs::setMessageHandler(old);
    ASSERT_EQ(spy.shown().size(), 1);
    EXPECT_EQ(spy.shown()[0].text, QStringLiteral("File or command not found"));
    EXPECT_EQ(spy.shown()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(spy.shown()[0].title, MsgBox::programTitle());
    EXPECT_EQ(spy.shown()[0].buttons, QMessageBox::Ok);
}

TEST(CDOSOutputs, KillEndsTheRunLikeAnyEndOfOutput) {
    CDOSOutputs runner;
    Recorder rec(runner);
    qint64 pid = 0;
    // This timer can only fire if ExecuteCommand processes events while it waits. Otherwise it
    // would wait for the full 30 s sleep.
    QTimer::singleShot(50, [&] {
        // The pid is read before Kill so it can be checked with processAlive once the run has
        // ended.
        pid = runner.processId();
        runner.Kill();
    });
    runner.ExecuteCommand(QStringLiteral("sleep 30"));
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(runner.crashed());
    EXPECT_EQ(rec.events, (QStringList{QString(), QStringLiteral("<over>")}));
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(ConvertTest::processAlive(static_cast<pid_t>(pid)));
}

TEST(CDOSOutputs, AnInnerRunDoesNotStallTheOuterOne) {
    // The outer child writes far more than a pipe holds. The inner run, started from the outer's
    // first piece, waits for a mark that only the outer's CommandOver makes: it can only end if the
    // outer run is read to its end and reported while the inner run holds the call stack.
    QTemporaryDir dir;
    // Only the outer CommandOver handler creates this file. The inner shell polls for it every
    // 0.02 s, and timeout 30 bounds the wait if the file never appears.
    const QString mark = dir.path() + QStringLiteral("/outer-over");
    CDOSOutputs outer;
    CDOSOutputs inner;
    QString outerText;
    int outerOvers = 0;
    QString innerResult;
    // Only the first outer piece starts the inner run. Later pieces arrive while the inner run is
    // on the stack and are only appended.
    bool innerStarted = false;
    QObject::connect(&outer, &CDOSOutputs::CommandOver, [&] {
        ++outerOvers;
        QFile(mark).open(QIODevice::WriteOnly);
    });
    QObject::connect(&outer, &CDOSOutputs::ReceiveOutputs, [&](const QString &chunk) {
        outerText += chunk;
        if (innerStarted) {
            return;
        }
        innerStarted = true;
        innerResult = inner.ExecuteCommand(
            QStringLiteral("timeout 30 sh -c \"while [ ! -e '%1' ]; do sleep 0.02; done; echo outer-over\"")
                .arg(mark));
    });
    const QString result =
        outer.ExecuteCommand(QStringLiteral("sh -c \"head -c 300000 /dev/zero | tr '\\0' x; echo END\""));

    EXPECT_EQ(innerResult, QStringLiteral("outer-over\n"));
    EXPECT_EQ(outerOvers, 1);
    // 300000 characters of "x" plus "END\n" come to 300004 characters.
    EXPECT_EQ(result.size(), 300004);
    EXPECT_TRUE(result.endsWith(QStringLiteral("xEND\n")));
    EXPECT_EQ(outerText, result);
}

// 255 zeros fill bytes 1 to 255. The two bytes of é are bytes 256 and 257, so the character is
// split between the first and second pieces.
TEST(CDOSOutputs, ACharacterCutByAPieceBoundaryArrivesWhole) {
    CDOSOutputs runner;
    Recorder rec(runner);
    // 255 ASCII bytes, then a two-byte character across the 256-byte boundary.
    const QString out = runner.ExecuteCommand(QStringLiteral("sh -c \"printf '%0255d\\303\\251' 0\""));
    EXPECT_EQ(out, QString(255, QLatin1Char('0')) + QChar(0xE9));
    // A piece decoded on its own with half the character would hold U+FFFD, so none may contain
    // it.
    for (const QString &e : rec.events) {
        EXPECT_FALSE(e.contains(QChar::ReplacementCharacter));
    }
}
