// The encoder driver: the command line it builds, how it reads the status text, cancel, errors,
// and how a failed encoder run is told apart from a good one.
#include "ConvertTestSupport.h"
#include "core/convert/AVC.h"
#include "core/convert/CDOSOutputs.h"
#include "core/convert/EncoderCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ConvertTest::writeScript;

namespace {

// Every event of a driver, in order, as text.
struct Events {
    // Each connection appends one line per signal, so the list keeps both which events fired and
    // their order; Converting is written duration first, then position, as in "Converting 205 49".
    explicit Events(AVC &avc) {
        QObject::connect(&avc, &AVC::Converting, [this](std::int32_t d, std::int32_t p) {
            list << QStringLiteral("Converting %1 %2").arg(d).arg(p);
        });
        QObject::connect(&avc, &AVC::Complete, [this] { list << QStringLiteral("Complete"); });
        QObject::connect(&avc, &AVC::Cancelled, [this] { list << QStringLiteral("Cancelled"); });
        QObject::connect(&avc, &AVC::ErrorEvent,
                         [this](const QString &e) { list << QStringLiteral("Error ") + e; });
        QObject::connect(&avc, &AVC::Failed,
                         [this](const QString &e) { list << QStringLiteral("Failed ") + e; });
    }
    // Only the connected lambdas fill this, and tests compare it whole, so one extra or missing
    // event fails the test.
    QStringList list;
};

// A program folder whose avformat.dll is a script.
struct FakeEncoder {
    // The folder ends in a slash because the driver's program path is this folder with
    // "avformat.dll" appended directly, as the command cases below check.
    explicit FakeEncoder(const QByteArray &body) {
        folder = dir.path() + QStringLiteral("/app/");
        QDir().mkpath(folder);
        writeScript(folder + QStringLiteral("avformat.dll"), body);
    }
    // QTemporaryDir removes itself and its contents when the FakeEncoder is destroyed, taking the
    // script and any files the tests put under it.
    QTemporaryDir dir;
    QString folder;
};

// Returns the path unchanged, so a test can create the file and store its name in one expression;
// with no content the file is left empty.
QString touch(const QString &path, const QByteArray &content = {}) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

} // namespace

// Checks both the display text and the argument list built from one set of options, without
// running anything.
TEST(EncoderCommand, TextCases) {
    EncoderOptions none;
    EncoderOptions example;
    example.VideoBitrate = QStringLiteral("512k");
    example.VideoFrameRate = QStringLiteral("29.97");
    example.VideoCodec = QStringLiteral("mpeg4 -vtag divx");
    example.AudioCodec = QStringLiteral("libmp3lame");
    example.AudioBitrate = QStringLiteral("128k");
    example.AudioSamples = QStringLiteral("44100");
    example.AudioChannels = QStringLiteral("2");
    EncoderOptions flagsInOrder;
    flagsInOrder.MaxVideoBitrate = QStringLiteral("2M");
    flagsInOrder.DeInterlace = true;
    flagsInOrder.SameQuality = true;
    flagsInOrder.AudioCodec = QStringLiteral("mp2");
    EncoderOptions all;
    // Pointers to every text option, in the order the command writes them; numbering them v1 to
    // v18 lets the expected text show that order at a glance.
    QString *values[] = {&all.VideoBitrate,
                         &all.VideoFrameRate,
                         &all.VideoSize,
                         &all.VideoCodec,
                         &all.VideoFourCCTag,
                         &all.VideoAspectRatio,
                         &all.VideoBitrateTolerance,
                         &all.ForceFormat,
                         &all.TargetFormat,
                         &all.RateControlBuffer,
                         &all.GroupOfPictureSize,
                         &all.VideoQuantiserScale,
                         &all.MaxVideoBitrate,
                         &all.AudioCodec,
                         &all.AudioFourCCTag,
                         &all.AudioBitrate,
                         &all.AudioSamples,
                         &all.AudioChannels};
    // n is pre-incremented, so the first option gets "v1" and the eighteenth gets "v18".
    int n = 0;
    for (QString *v : values) {
        *v = QStringLiteral("v%1").arg(++n);
    }
    // Yes/no options carry no value and appear as bare -deinterlace and -sameq, between -maxrate
    // and -acodec.
    all.DeInterlace = true;
    all.SameQuality = true;

    // options is a reference, not a copy; the EncoderOptions it refers to are locals of this test
    // and outlive the loop.
    struct Case {
        const char *name;
        const EncoderOptions &options;
        bool overWrite;
        const char *folder;
        const char *source;
        const char *dest;
        const char *text;
    };
    // An empty source or destination still gets its pair of quotes, so the text keeps the same
    // shape whatever the names hold.
    const Case cases[] = {
        {"no option, no overwrite", none, false, "/app/", "/dl/a.flv", "/dl/a(1).avi",
         R"(/app/avformat.dll -i "/dl/a.flv" "/dl/a(1).avi")"},
        {"worked example", example, true, "/app/", "/dl/clip.flv", "/dl/clip(1).avi",
         R"(/app/avformat.dll -i "/dl/clip.flv" -y -b 512k -r 29.97 -vcodec mpeg4 -vtag divx -acodec libmp3lame -ab 128k -ar 44100 -ac 2 "/dl/clip(1).avi")"},
        {"yes/no flags in their places", flagsInOrder, false, "/app/", "/s", "/d",
         R"(/app/avformat.dll -i "/s" -maxrate 2M -deinterlace -sameq -acodec mp2 "/d")"},
        {"every option in table order", all, true, "/app/", "/s", "/d",
         R"(/app/avformat.dll -i "/s" -y -b v1 -r v2 -s v3 -vcodec v4 -vtag v5 -aspect v6 -bt v7 -f v8 -target v9 -bufsize v10 -g v11 -qscale v12 -maxrate v13 -deinterlace -sameq -acodec v14 -atag v15 -ab v16 -ar v17 -ac v18 "/d")"},
        {"missing files give empty quotes", none, true, "/app/", "", "", R"(/app/avformat.dll -i "" -y "")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // program is the folder with avformat.dll appended, so "/app/" gives "/app/avformat.dll".
        const EncoderCommand::Command cmd =
            EncoderCommand::build(QString::fromUtf8(c.folder), c.options, c.overWrite,
                                  QString::fromUtf8(c.source), QString::fromUtf8(c.dest));
        EXPECT_EQ(cmd.text, QString::fromUtf8(c.text));
        EXPECT_EQ(cmd.program, QString::fromUtf8(c.folder) + QStringLiteral("avformat.dll"));
    }
    // The list that runs: file names whole, the values that hold further options split.
    const EncoderCommand::Command cmd =
        EncoderCommand::build(QStringLiteral("/app/"), example, true, QStringLiteral("/dl/my clip.flv"),
                              QStringLiteral("/dl/-x \"y\".avi"));
    // Unlike text, arguments hold no quotes: "mpeg4 -vtag divx" becomes three entries, while a
    // destination with a space, a leading dash and quote marks stays one entry.
    EXPECT_EQ(cmd.arguments,
              (QStringList{"-i",   "/dl/my clip.flv", "-y",         "-b",    "512k",
                           "-r",   "29.97",           "-vcodec",    "mpeg4", "-vtag",
                           "divx", "-acodec",         "libmp3lame", "-ab",   "128k",
                           "-ar",  "44100",           "-ac",        "2",     "/dl/-x \"y\".avi"}));
}

// A source that does not exist is shown as empty quotes, and the destination file exists after the
// run even though the script writes nothing.
TEST(AVC, ShortFormsAreThePathsOfExistingFilesAndTheDestinationIsCreated) {
    FakeEncoder enc("exit 0\n");
    const QString dl = enc.dir.path() + QStringLiteral("/dl/");
    QDir().mkpath(dl);
    AVC avc;
    avc.setProgramFolder(enc.folder);
    avc.SourceFile = dl + QStringLiteral("missing.flv");
    avc.DestFile = dl + QStringLiteral("out(1).avi");
    // The true argument shows up as -y in the expected text.
    avc.ConvertMedia(true);
    EXPECT_EQ(avc.command().text,
              enc.folder + QStringLiteral("avformat.dll -i \"\" -y \"") + avc.DestFile + QLatin1Char('"'));
    EXPECT_TRUE(QFileInfo::exists(avc.DestFile));
}

TEST(AVC, TheEncoderGetsEachFileNameAsOneArgumentWhateverItHolds) {
    // The script prints each argument in brackets on its own line, so a name that was split or
    // changed shows up as extra or altered lines; it then writes to its last argument so the run
    // leaves output.
    FakeEncoder enc("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; last=$a; done\nprintf x > \"$last\"\n");
    // The folder name holds a space, so every path below does too.
    const QString dl = enc.dir.path() + QStringLiteral("/d l/");
    QDir().mkpath(dl);
    // Names with quote marks, a leading dash and shell substitution syntax; each must reach the
    // encoder exactly as written.
    const QString names[] = {QStringLiteral("say \"hi\".flv"), QStringLiteral("-rf now.flv"),
                             QStringLiteral("$(touch pwned).flv")};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        AVC avc;
        Events ev(avc);
        avc.setProgramFolder(enc.folder);
        avc.SourceFile = touch(dl + name);
        // The destination's file name starts with a dash and contains the whole source name.
        avc.DestFile = dl + QStringLiteral("-") + name + QStringLiteral(".avi");
        avc.AudioBitrate = QStringLiteral("128k");
        avc.ConvertMedia(true);
        // Six lines are expected: -i, the source, -y, -ab, its value and the destination, each
        // file name as one bracketed argument.
        const QString expected =
            QStringLiteral("[-i]\n[%1]\n[-y]\n[-ab]\n[128k]\n[%2]\n").arg(avc.SourceFile, avc.DestFile);
        EXPECT_EQ(avc.runner().Outputs(), expected);
        EXPECT_EQ(ev.list, QStringList{QStringLiteral("Complete")});
        // Had the third name's substitution been run by a shell, a file named pwned would appear
        // in the working directory.
        EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/pwned")));
    }
}

// Each case must raise exactly one Error event and neither Converting nor Complete.
TEST(AVC, ErrorsBeforeTheRun) {
    struct Case {
        bool source;
        bool dest;
        bool encoder;
        const char *error;
        bool destCreated;
    };
    // The first two cases stop before the encoder is looked for, so no destination is made; the
    // third gets past both names, and its destination exists even though the encoder is missing,
    // so the destination is created before the encoder check.
    const Case cases[] = {
        {false, true, true, "No source filename defined", false},
        {true, false, true, "No destination filename defined", false},
        {true, true, false, "Unable to locate avformat.dll", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        QTemporaryDir dir;
        AVC avc;
        Events ev(avc);
        avc.setProgramFolder(dir.path() + QStringLiteral("/")); // holds no avformat.dll
        if (c.encoder) {
            writeScript(dir.path() + QStringLiteral("/avformat.dll"), "exit 0\n");
        }
        const QString dest = dir.path() + QStringLiteral("/out(1).avi");
        // The source gets content, so only the missing name, never an empty file, can trigger the
        // source error.
        avc.SourceFile = c.source ? touch(dir.path() + QStringLiteral("/in.flv"), "x") : QString();
        avc.DestFile = c.dest ? dest : QString();
        avc.ConvertMedia(true);
        EXPECT_EQ(ev.list, QStringList{QStringLiteral("Error ") + QString::fromUtf8(c.error)});
        EXPECT_EQ(QFileInfo::exists(dest), c.destCreated);
    }
}

TEST(AVC, AnEncoderThatCannotStartIsAnError) {
    QTemporaryDir dir;
    // The file exists but no one may run it, so the encoder is found and then fails to start.
    const QString encoder = touch(dir.path() + QStringLiteral("/avformat.dll"), "not a program");
    QFile::setPermissions(encoder, QFileDevice::ReadOwner | QFileDevice::WriteOwner); // no one may run it
    AVC avc;
    Events ev(avc);
    avc.setProgramFolder(dir.path() + QStringLiteral("/"));
    avc.SourceFile = touch(dir.path() + QStringLiteral("/in.flv"), "x");
    avc.DestFile = dir.path() + QStringLiteral("/out(1).avi");
    // Messages raised during the run go to a handler that does nothing; the previous handler is
    // put back right after the run.
    const auto old = CDOSOutputs::setMessageHandler([](const QString &) {});
    avc.ConvertMedia(true);
    CDOSOutputs::setMessageHandler(old);
    // A start failure is an Error event, not Failed, and no Complete follows.
    EXPECT_EQ(ev.list, QStringList{QStringLiteral("Error avformat.dll could not be started")});
}

// Pieces go straight to Runner_ReceiveOutputs with no process running, so each case tests the
// parsing alone.
TEST(AVC, ReadsDurationAndPositionFromEachPieceOnItsOwn) {
    struct Case {
        const char *name;
        QStringList chunks;
        QStringList events;
        std::int32_t duration;
    };
    // A one-character string holding U+0000, used to split "time=" in one case.
    const QString nul(QChar(0));
    // Worked numbers: "00:03:25.12" is 3*60+25 = 205 seconds, fraction dropped; "01:00:05.00" is
    // 3605. Positions are rounded half to even (11.5 to 12, 12.5 to 12, 49.5 to 50). A zero
    // position, or one written as a clock, raises nothing. A Duration that cannot be read, N/A or
    // cut short, leaves duration 0, and later Duration texts are ignored. Only the first time= in
    // a piece counts.
    const Case cases[] = {
        {"duration then position",
         {"Duration: 00:03:25.12, start: 0.000", "time=49.36 bitrate= 204.8kbits/s"},
         {"Converting 205 49"},
         205},
        {"an hour", {"Duration: 01:00:05.00"}, {}, 3605},
        {"N/A stops the search",
         {"Duration: N/A, start: 0.000", "Duration: 00:01:00.00", "time=5.00 bitrate"},
         {"Converting 0 5"},
         0},
        {"zero position", {"time=0.00 bitrate= 0.0kbits/s"}, {}, 0},
        {"position as a clock reads 0", {"time=00:00:49.36 bitrate= 204.8kbits/s"}, {}, 0},
        {"position before and after a minute's duration",
         {"time=3.0 x", "Duration: 00:01:00.00", "time=10.5 bitrate"},
         {"Converting 0 3", "Converting 60 10"},
         60},
        {"halves to even",
         {"time=11.5 x", "time=12.5 x", "time=49.5 x"},
         {"Converting 0 12", "Converting 0 12", "Converting 0 50"},
         0},
        {"duration cut by the piece's end",
         {"Duration: 00:0", "Duration: 00:01:00.00 time=2.0 b"},
         {"Converting 0 2"},
         0},
        {"NUL characters are dropped",
         {QStringLiteral("ti") + nul + QStringLiteral("me=7.0 x")},
         {"Converting 0 7"},
         0},
        {"only the first time= counts", {"time=4.0 bitrate=1 time=9.0 bitrate=2"}, {"Converting 0 4"}, 0},
        {"a line split between pieces is not joined", {"ti", "me=8.0 bitrate="}, {}, 0},
        {"blanks before the number", {"time=  6.2 x"}, {"Converting 0 6"}, 0},
    };
    // A fresh driver per case, so the duration and the Duration search start over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AVC avc;
        Events ev(avc);
        for (const QString &chunk : c.chunks) {
            avc.Runner_ReceiveOutputs(chunk);
        }
        EXPECT_EQ(ev.list, c.events);
        // duration() is in whole seconds and 0 when none was read.
        EXPECT_EQ(avc.duration(), c.duration);
    }
}

TEST(AVC, AfterCancelAPositionRaisesCancelledInstead) {
    AVC avc;
    Events ev(avc);
    avc.Runner_ReceiveOutputs(QStringLiteral("time=1.0 x"));
    // After the cancel, the next position gives Cancelled instead of Converting; the zero position
    // after it adds nothing, just as a zero position adds nothing before a cancel.
    avc.CancelConvert();
    avc.Runner_ReceiveOutputs(QStringLiteral("time=2.0 x"));
    avc.Runner_ReceiveOutputs(QStringLiteral("time=0.0 x"));
    EXPECT_EQ(ev.list, (QStringList{"Converting 0 1", "Cancelled"}));
}

TEST(AVC, CancelEndsOnlyThisDriversEncoder) {
    // The encoder reports a position and then waits; another program's avformat.dll runs too.
    FakeEncoder enc(
        "echo '  Duration: 00:01:00.00, start: 0.000000'\nprintf 'frame= 1 time=1.00 bitrate=1\\r'\n"
        "exec sleep 30\n");
    QTemporaryDir other;
    const QString otherEncoder = other.path() + QStringLiteral("/avformat.dll");
    // A copy of /bin/sleep under the same name, avformat.dll, in another folder; it must still run
    // after the cancel, so cancelling cannot end processes by name.
    QFile::copy(QStringLiteral("/bin/sleep"), otherEncoder);
    QFile::setPermissions(otherEncoder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcess unrelated;
    unrelated.start(otherEncoder, {QStringLiteral("30")});
    ASSERT_TRUE(unrelated.waitForStarted());

    AVC avc;
    Events ev(avc);
    avc.setProgramFolder(enc.folder);
    avc.SourceFile = touch(enc.dir.path() + QStringLiteral("/in.flv"), "x");
    avc.DestFile = enc.dir.path() + QStringLiteral("/out(1).avi");
    qint64 encoderPid = 0;
    // Reads the encoder's process id before cancelling, from inside the first Converting handler,
    // while the runner still holds the process.
    QObject::connect(&avc, &AVC::Converting, [&] {
        encoderPid = avc.runner().processId();
        avc.CancelConvert();
    });
    // The events are checked right after this call, so with true it returns only when the run has
    // ended; without the cancel that would wait for the script's 30-second sleep.
    avc.ConvertMedia(true);

    // A cancelled run still ends with Complete; no Cancelled appears because no position arrives
    // after the cancel.
    EXPECT_EQ(ev.list, (QStringList{"Converting 60 1", "Complete"}));
    // exec makes sleep keep the script's process id, so the recorded id is the process that must
    // now be gone.
    EXPECT_FALSE(ConvertTest::processAlive(static_cast<pid_t>(encoderPid)));
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    unrelated.kill();
    unrelated.waitForFinished();
}

// Complete comes last in every case, failed or not, so only a Failed event before it marks a bad
// run.
TEST(AVC, AFailedRunIsReportedBeforeComplete) {
    struct Case {
        const char *name;
        QByteArray script;
        const char *failed; // empty: no failure
    };
    // In the first case the reason is the error line, not the later progress line with its
    // trailing blank line; exit 3 and signal 9 are reported by number, and a zero exit that leaves
    // no destination still counts as failed.
    const Case cases[] = {
        {"non-zero exit: the last line says why",
         "echo 'frame= 1 time=1.00 bitrate=1'\necho 'in.flv: Invalid data found when processing input'\n"
         "printf 'frame= 2 time=2.00 bitrate=1\\r\\n\\n'\nexit 1\n",
         "in.flv: Invalid data found when processing input"},
        {"non-zero exit, nothing said", "exit 3\n", "avformat.dll failed with exit status 3"},
        {"killed", "kill -9 $$\n", "avformat.dll was ended by signal 9"},
        {"success without output", "exit 0\n", "avformat.dll wrote no output"},
        {"success", "for a; do last=$a; done\nprintf data > \"$last\"\nexit 0\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeEncoder enc(c.script);
        AVC avc;
        Events ev(avc);
        avc.setProgramFolder(enc.folder);
        avc.SourceFile = touch(enc.dir.path() + QStringLiteral("/in.flv"), "x");
        avc.DestFile = enc.dir.path() + QStringLiteral("/out(1).avi");
        avc.ConvertMedia(true);
        // ASSERT rather than EXPECT, so last() below is never called on an empty list.
        ASSERT_FALSE(ev.list.isEmpty());
        EXPECT_EQ(ev.list.last(), QStringLiteral("Complete"));
        const QStringList failures = ev.list.filter(QStringLiteral("Failed "));
        // A non-empty failed text expects exactly one Failed event carrying it; otherwise none may
        // appear.
        if (*c.failed) {
            EXPECT_EQ(failures, QStringList{QStringLiteral("Failed ") + QString::fromUtf8(c.failed)});
        } else {
            EXPECT_TRUE(failures.isEmpty());
        }
    }
}
