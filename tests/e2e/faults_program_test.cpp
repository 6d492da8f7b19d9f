// The fault suite, whole-program part: the program run from a private copy of its folder, meeting
// what a real desktop does to it. Each row says what the user sees (message boxes, the job row)
// and what is on disk afterwards; none may leave a hung program or a process of ours behind.
#include "BrowserRun.h"
#include "TestHttpServer.h"
#include "support/ProgramFolder.h"
#include "support/TestFiles.h"

#include "core/settings/ProfileIni.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Processes whose executable or command line lies in folder: the program, its encoder, FFmpeg.
QStringList processesIn(const QString &folder) {
    QStringList found;
    const QByteArray needle = QDir::cleanPath(folder).toUtf8();
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool isPid = false;
        it.fileName().toInt(&isPid);
        if (!isPid) {
            continue;
        }
        QByteArray cmdline = readAll(dir + QStringLiteral("/cmdline"));
        const QString state =
            QString::fromLatin1(readAll(dir + QStringLiteral("/stat"))).section(QLatin1Char(' '), 2, 2);
        if (cmdline.contains(needle) && state != QLatin1String("Z")) {
            found << QString::fromUtf8(cmdline.replace('\0', ' '));
        }
    }
    return found;
}

// Posts one captured request head to the program's capture service, as the extension does.
bool postCapture(quint16 port, const QByteArray &head) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(5000)) {
        return false;
    }
    s.write("POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: chrome-extension://vidtrawl-test\r\n"
            "X-Vidtrawl-Capture: 1\r\nContent-Type: text/plain;charset=UTF-8\r\nConnection: close\r\n"
            "Content-Length: " +
            QByteArray::number(head.size()) + "\r\n\r\n" + head);
    QByteArray reply;
    const bool answered = QTest::qWaitFor(
        [&] {
            reply += s.readAll();
            return reply.contains("\r\n\r\n");
        },
        5000);
    return answered && reply.startsWith("HTTP/1.1 204");
}

struct Fault {
    ProgramFolder pf;
    QString ini() const { return pf.file(QStringLiteral("setting.ini")); }
    QString downloads() const { return pf.home() + QStringLiteral("/Downloads/"); }
};

struct ProgramFaultCase {
    const char *label;
    std::function<void(Fault &)> run;
};

// Core.dll missing: one message box, the program ends, the settings are not touched.
void coreLibraryMissing(Fault &f) {
    ASSERT_TRUE(QFile::remove(f.pf.file(QStringLiteral("Core.dll"))));
    const QByteArray settings = readAll(f.ini());
    const RunResult r = runProgram(f.pf.executable(), {}, f.pf.environment());
    ASSERT_TRUE(r.finished) << "the program hung";
    EXPECT_EQ(r.err.count(QStringLiteral("MsgBox[")), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("MsgBox[Vidtrawl] Missed requisite file!")))
        << r.err.toStdString();
    EXPECT_EQ(readAll(f.ini()), settings);
}

// A settings file that is garbage or cannot be read as a file: the program starts on what it can
// read (the defaults), runs, and ends when asked.
void startsOnBadSettings(Fault &f, const std::function<void()> &spoil) {
    spoil();
    Child app(f.pf.executable(), {}, f.pf.environment());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(f.downloads()).isDir(); }, 20000))
        << "the program never came up: " << app.err().toStdString();
    QTest::qWait(500);
    EXPECT_EQ(app.process().state(), QProcess::Running) << app.err().toStdString();
    app.process().terminate();
    EXPECT_TRUE(app.process().waitForFinished(10000)) << "the program hung on SIGTERM";
}

void settingsGarbage(Fault &f) {
    startsOnBadSettings(f, [&] {
        QByteArray junk;
        quint32 x = 12345;
        for (int i = 0; i < 4096; ++i) {
            x = x * 1103515245u + 12345u;
            junk.append(static_cast<char>(x >> 24));
        }
        junk += "\n[Download\nDefault location\nMax simultaneous jobs=-7\n[General]\n=\n";
        ASSERT_TRUE(writeAll(f.ini(), junk));
    });
}

void settingsUnreadable(Fault &f) {
    startsOnBadSettings(f, [&] {
        ASSERT_TRUE(QFile::remove(f.ini()));
        ASSERT_TRUE(QDir().mkdir(f.ini())); // a folder in its place: opening it as a file fails
    });
}

// Two instances started at once: one runs, the other ends quietly, and no second window or box.
void twoInstancesAtOnce(Fault &f) {
    Child a(f.pf.executable(), {}, f.pf.environment());
    Child b(f.pf.executable(), {}, f.pf.environment());
    const auto oneLeft = [&] {
        return (a.process().state() == QProcess::Running) + (b.process().state() == QProcess::Running) == 1;
    };
    ASSERT_TRUE(QTest::qWaitFor(oneLeft, 20000)) << a.err().toStdString() << b.err().toStdString();
    QTest::qWait(1000);
    ASSERT_TRUE(oneLeft());
    Child &ended = a.process().state() == QProcess::Running ? b : a;
    EXPECT_EQ(ended.process().exitCode(), 0);
    EXPECT_FALSE(a.err().contains(QStringLiteral("MsgBox")) || b.err().contains(QStringLiteral("MsgBox")))
        << a.err().toStdString() << b.err().toStdString();
}

// Ended by a signal during a download or a conversion, then started again. SIGKILL: the program
// dies where it stands; the old target is intact while nobody writes. SIGTERM: the program ends as
// its Exit does, without a question: no encoder is left, its socket and lock are gone. Either way
// the next start shows the job again under its key, takes it up and ends with the right file; a
// download cut short over several connections goes on from what its spool held.
void interruptedThenRestarted(Fault &f, int signal, bool converting) {
    ASSERT_TRUE(ProfileIni::write(f.ini(), QStringLiteral("Download"),
                                  QStringLiteral("If the file already exists"),
                                  QStringLiteral("1"))); // overwrite
    QTemporaryDir siteFolder;
    const QString served = siteFolder.filePath(QStringLiteral("quillo.flv"));
    QByteArray body;
    if (converting) {
        ASSERT_TRUE(makeFlvClip(served, 60, QStringLiteral("640x480"))); // converts for a while
        body = readAll(served);
    } else {
        body.resize(12 * 1024 * 1024);
        for (qsizetype i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>((i * 2654435761u) >> 24);
        }
        ASSERT_TRUE(writeAll(served, body));
    }
    TestHttpServer site;
    site.setFileRoot(siteFolder.path().toStdString());
    if (!converting) {
        // About six seconds for the whole file over the eight connections the options give.
        site.setRatePerConnection(256 * 1024);
    }
    ASSERT_TRUE(site.start());
    const quint16 capturePort = freePort();
    QProcessEnvironment env = f.pf.environment();
    env.insert(QStringLiteral("VIDTRAWL_CAPTURE_PORT"), QString::number(capturePort));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_JOBS"), QStringLiteral("1"));
    env.insert(
        QStringLiteral("VIDTRAWL_ANSWER_OFFERS"),
        QLatin1String(converting ? "AVI - DivX Video Standard (*.avi)" : "Original Format(No Conversion)"));
    const QByteArray path = "/file/quillo.flv";
    const QString name = QStringLiteral("quillo_0.flv"); // the name the dialog proposes for it
    const QString target = f.downloads() + name;
    const QByteArray old = "the old download, kept whole";
    const QString runtime = f.pf.home() + QStringLiteral("/run/");

    auto program = std::make_unique<Child>(f.pf.executable(), QStringList{}, env);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(capturePort); }, 20000))
        << program->err().toStdString();
    ASSERT_TRUE(writeAll(target, old));
    ASSERT_TRUE(postCapture(capturePort, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             QByteArray::number(site.port()) + "\r\n\r\n"));
    static const QRegularExpression named(QStringLiteral("Job\\[([^\\]]+)\\] Name=") +
                                          QRegularExpression::escape(name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return named.match(program->err()).hasMatch(); }, 30000))
        << program->err().toStdString();
    const QString key = named.match(program->err()).captured(1);
    const QString spool = target + QStringLiteral(".part");
    if (converting) {
        const QString at = QStringLiteral("Job[") + key + QStringLiteral("] Status=Converting (");
        ASSERT_TRUE(QTest::qWaitFor([&] { return program->err().contains(at); }, 60000))
            << program->err().toStdString();
    } else {
        // Far enough in that the job store holds where each part had come.
        const QRegularExpression percent(QStringLiteral("Job\\[") + QRegularExpression::escape(key) +
                                         QStringLiteral("\\] Status=Downloading \\((\\d+)%\\)"));
        const auto reached = [&] {
            int most = 0;
            for (const QRegularExpressionMatch &m : percent.globalMatch(program->err())) {
                most = std::max(most, m.captured(1).toInt());
            }
            return most;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return reached() >= 40; }, 30000)) << program->err().toStdString();
    }

    const auto pid = static_cast<pid_t>(program->process().processId());
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_TRUE(program->process().waitForFinished(10000)) << "the program did not end";
    if (signal == SIGTERM) {
        EXPECT_EQ(program->process().exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(program->err().contains(QStringLiteral("MsgBox"))) << program->err().toStdString();
        EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("vidtrawl.lock")));
        EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("PSnifferVC_SnifferVC_frmMessage")));
    }
    program.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return processesIn(f.pf.path()).isEmpty(); }, 5000))
        << processesIn(f.pf.path()).join(QLatin1Char('\n')).toStdString();
    if (!converting) {
        // Nobody writes the spool any more; the old target is as it was.
        const qint64 spoolSize = QFileInfo(spool).size();
        QTest::qWait(500);
        EXPECT_EQ(QFileInfo(spool).size(), spoolSize);
        EXPECT_EQ(readAll(target), old);
    }

    // Started again, it runs (the runtime files of the ended instance do not stop it), shows the
    // job under its key and finishes it.
    const std::uint64_t sentBefore = site.totalBodyBytesSent();
    Child again(f.pf.executable(), {}, env);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(capturePort); }, 20000)) << again.err().toStdString();
    EXPECT_EQ(again.process().state(), QProcess::Running);
    const QString finished = QStringLiteral("Job[") + key + QStringLiteral("] Status=Finished! ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.err().contains(finished); }, 120000))
        << again.err().toStdString();
    EXPECT_FALSE(again.err().contains(QStringLiteral("MsgBox"))) << again.err().toStdString();
    EXPECT_TRUE(readAll(target) == body);
    EXPECT_FALSE(QFileInfo::exists(spool));
    if (!converting) {
        // Not the whole file again: what the spool held was kept.
        EXPECT_LT(site.totalBodyBytesSent() - sentBefore, static_cast<std::uint64_t>(body.size()) * 4 / 5);
    }
    if (converting) {
        static const QRegularExpression converted(QStringLiteral("Job\\[") + QRegularExpression::escape(key) +
                                                  QStringLiteral("\\] Name=(\\S+\\.avi)"));
        QString output;
        for (const QRegularExpressionMatch &m : converted.globalMatch(again.err())) {
            output = m.captured(1);
        }
        ASSERT_FALSE(output.isEmpty()) << again.err().toStdString();
        EXPECT_EQ(probeFormat(f.downloads() + output), QStringLiteral("avi"));
    }
}

// Killed while it fetches a stream's segments, then started again: the job goes on from the segments
// its spool folder holds, fetches only the rest and ends with one playable file of the stream's
// length; nothing of the spool is left.
void streamKilledThenRestarted(Fault &f) {
    QTemporaryDir siteFolder;
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(siteFolder.path());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin",
                                            "-v",
                                            "error",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "testsrc2=size=320x240:rate=25:duration=20",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=440:duration=20",
                                            "-c:v",
                                            "libx264",
                                            "-g",
                                            "25",
                                            "-b:v",
                                            "600k",
                                            "-c:a",
                                            "aac",
                                            "-f",
                                            "hls",
                                            "-hls_time",
                                            "1",
                                            "-hls_playlist_type",
                                            "vod",
                                            "-hls_segment_filename",
                                            "quillo%d.ts",
                                            "quillo.m3u8"});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << ffmpeg.readAll().toStdString();
    TestHttpServer site;
    site.setFileRoot(siteFolder.path().toStdString());
    // About ten seconds for the whole stream over the eight connections the options give.
    site.setRatePerConnection(12 * 1024);
    ASSERT_TRUE(site.start());
    const quint16 capturePort = freePort();
    QProcessEnvironment env = f.pf.environment();
    env.insert(QStringLiteral("VIDTRAWL_CAPTURE_PORT"), QString::number(capturePort));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_JOBS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VIDTRAWL_ANSWER_OFFERS"), QStringLiteral("Original Format(No Conversion)"));
    auto segmentsFetched = [&] {
        const auto requests = site.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto &r) { return r.path.size() > 3 && r.path.ends_with(".ts"); });
    };

    auto program = std::make_unique<Child>(f.pf.executable(), QStringList{}, env);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(capturePort); }, 20000))
        << program->err().toStdString();
    ASSERT_TRUE(postCapture(capturePort, "GET /file/quillo.m3u8 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             QByteArray::number(site.port()) + "\r\n\r\n"));
    static const QRegularExpression named(QStringLiteral("Job\\[([^\\]]+)\\] Name=(\\S+\\.mp4)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return named.match(program->err()).hasMatch(); }, 30000))
        << program->err().toStdString();
    const QString key = named.match(program->err()).captured(1);
    const QString target = f.downloads() + named.match(program->err()).captured(2);
    // Half the segments whole in the spool folder, and a moment for the job store to learn of them.
    const QString parts = target + QStringLiteral(".parts");
    const auto whole = [&] { return QDir(parts).entryList({QStringLiteral("*.seg")}, QDir::Files).size(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole() >= 10; }, 60000)) << program->err().toStdString();
    const qsizetype kept = whole();
    QTest::qWait(1500);
    ASSERT_EQ(::kill(static_cast<pid_t>(program->process().processId()), SIGKILL), 0);
    ASSERT_TRUE(program->process().waitForFinished(10000)) << "the program did not end";
    program.reset();
    EXPECT_FALSE(QFileInfo::exists(target));

    const auto before = segmentsFetched();
    site.setRatePerConnection(0);
    Child again(f.pf.executable(), {}, env);
    const QString finished = QStringLiteral("Job[") + key + QStringLiteral("] Status=Finished! ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.err().contains(finished); }, 120000))
        << again.err().toStdString();
    EXPECT_FALSE(again.err().contains(QStringLiteral("MsgBox"))) << again.err().toStdString();
    const Probe p = probeMedia(target);
    EXPECT_NEAR(p.durationSeconds, 20, 1);
    EXPECT_TRUE(p.video);
    EXPECT_TRUE(p.audio);
    // Only the segments that were not whole yet are fetched again.
    EXPECT_LE(segmentsFetched() - before, 20 - kept) << again.err().toStdString();
    EXPECT_FALSE(QFileInfo::exists(parts));
}

// The capture port is held by another program: the user is told once why the browser's finds
// cannot arrive, and the program runs on.
void capturePortTaken(Fault &f) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    QProcessEnvironment env = f.pf.environment();
    env.insert(QStringLiteral("VIDTRAWL_CAPTURE_PORT"), QString::number(other.serverPort()));
    Child app(f.pf.executable(), {}, env);
    const QString said =
        QStringLiteral("The browser's finds cannot reach Vidtrawl: another program already uses port ") +
        QString::number(other.serverPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.err().contains(said); }, 20000)) << app.err().toStdString();
    QTest::qWait(500);
    EXPECT_EQ(app.err().count(QStringLiteral("MsgBox[")), 1) << app.err().toStdString();
    EXPECT_EQ(app.process().state(), QProcess::Running);
    app.process().terminate();
    EXPECT_TRUE(app.process().waitForFinished(10000));
}

class ProgramFaults : public ::testing::TestWithParam<ProgramFaultCase> {};

TEST_P(ProgramFaults, UserSeesWhatHappenedAndNothingIsLeftBehind) {
    Fault f;
    ASSERT_TRUE(f.pf.isValid());
    GetParam().run(f);
    // Every program of this run has ended: no hung program, encoder or FFmpeg.
    EXPECT_TRUE(QTest::qWaitFor([&] { return processesIn(f.pf.path()).isEmpty(); }, 10000))
        << processesIn(f.pf.path()).join(QLatin1Char('\n')).toStdString();
}

const ProgramFaultCase kProgramFaults[] = {
    {"CoreLibraryMissing", coreLibraryMissing},
    {"SettingsGarbage", settingsGarbage},
    {"SettingsUnreadable", settingsUnreadable},
    {"TwoInstancesAtOnce", twoInstancesAtOnce},
    {"KilledDuringDownloadThenRestarted", [](Fault &f) { interruptedThenRestarted(f, SIGKILL, false); }},
    {"TerminatedDuringDownloadThenRestarted", [](Fault &f) { interruptedThenRestarted(f, SIGTERM, false); }},
    {"TerminatedDuringConversionThenRestarted", [](Fault &f) { interruptedThenRestarted(f, SIGTERM, true); }},
    {"KilledDuringStreamThenRestarted", streamKilledThenRestarted},
    {"CapturePortTaken", capturePortTaken},
};

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFaults, ::testing::ValuesIn(kProgramFaults),
                         [](const ::testing::TestParamInfo<ProgramFaultCase> &p) { return p.param.label; });

} // namespace
