// avformat.dll: the legacy options it translates, the status text it prints, and how it runs,
// ends and fails with FFmpeg as its child.
#include "ConvertTestSupport.h"
#include "LegacyCommand.h"
#include "StatusFilter.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using ConvertTest::writeScript;

namespace {

// Splits on single spaces and drops empty words, so "a  b" gives {"a","b"} and "" gives an empty
// list; table texts therefore cannot hold names with spaces.
std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        if (c == ' ') {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        out.push_back(word);
    }
    return out;
}

// Rejoins with one space between words, undoing words() for texts without doubled spaces.
std::string joined(const std::vector<std::string> &list) {
    std::string out;
    for (const std::string &w : list) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

// The front under test is taken from the test program folder.
QString front() {
    return ConvertTest::programFolder() + QStringLiteral("avformat.dll");
}

// code stays -1 and text stays empty when the run times out.
struct FrontRun {
    int code = -1;
    bool crashed = false;
    QString text;
    // Splits on both \r and \n, because progress lines end in \r, and skips empty pieces so a
    // trailing newline does not make the last line blank.
    QString lastLine() const {
        const QStringList lines =
            text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
};

// An empty ffmpeg leaves the environment as it is; otherwise VIDTRAWL_FFMPEG names the program the
// front starts.
FrontRun runFront(const QStringList &args, const QByteArray &ffmpeg = {}) {
    QProcess p;
    // Merged, so the reasons printed to stderr and the status lines end up in one text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!ffmpeg.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VIDTRAWL_FFMPEG"), QString::fromUtf8(ffmpeg));
        p.setProcessEnvironment(env);
    }
    p.start(front(), args);
    FrontRun r;
    // Waits up to 60 seconds; on timeout the front is killed and the default run, code -1, is
    // returned.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    // Nothing was read before the process finished, so readAll returns everything it printed.
    r.text = QString::fromLocal8Bit(p.readAll());
    return r;
}

} // namespace

// Only the translation is tested here; no process is started.
TEST(LegacyCommand, TranslatesWhatTodaysFFmpegNoLongerTakes) {
    struct Case {
        const char *name;
        const char *legacy; // the front's arguments
        const char *ffmpeg; // FFmpeg's, or the error when it starts with "!"
    };
    // Each translation starts with -nostdin -hide_banner. -b becomes -b:v, -vcodec -c:v, -qscale
    // -q:v, -deinterlace -vf yadif and -sameq -q:v 1; libfaac and libamr_nb become aac. -f aac
    // becomes adts, and audio-only outputs gain -vn and lose video options such as -b 512k or -r
    // 25. -bufsize is dropped without -maxrate, and relative names get a file: prefix.
    const Case cases[] = {
        {"DivX row",
         "-i /s.flv -y -b 512k -r 29.97 -vcodec mpeg4 -vtag divx -acodec libmp3lame -ab 128k -ar 44100 -ac 2 "
         "/d.avi",
         "-nostdin -hide_banner -i /s.flv -y -b:v 512k -r 29.97 -c:v mpeg4 -tag:v divx -c:a libmp3lame -b:a "
         "128k -ar 44100 -ac 2 /d.avi"},
        {"FAAC becomes FFmpeg's AAC", "-i /s -y -vcodec mpeg4 -acodec libfaac -ab 128k /d.mov",
         "-nostdin -hide_banner -i /s -y -c:v mpeg4 -c:a aac -b:a 128k /d.mov"},
        {"no AMR encoder: AAC with the row's rate",
         "-i /s -y -s 176x144 -vcodec h263 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 /d.3gp",
         "-nostdin -hide_banner -i /s -y -s 176x144 -c:v h263 -c:a aac -b:a 12200 -ar 8000 -ac 1 /d.3gp"},
        {"raw AAC is adts and drops the video", "-i /s -y -b 512k -f aac -acodec libfaac -ab 128k /d.aac",
         "-nostdin -hide_banner -i /s -y -f adts -c:a aac -b:a 128k -vn /d.aac"},
        {"MP3 drops the video", "-i /s -y -f mp3 -acodec libmp3lame /d.mp3",
         "-nostdin -hide_banner -i /s -y -f mp3 -c:a libmp3lame -vn /d.mp3"},
        {"an audio ending without -f", "-i /s -y -r 25 -acodec ac3 /d.AC3",
         "-nostdin -hide_banner -i /s -y -c:a ac3 -vn /d.AC3"},
        {"removed flags", "-i /s -qscale 3 -deinterlace -sameq /d.mpg",
         "-nostdin -hide_banner -i /s -q:v 3 -vf yadif -q:v 1 /d.mpg"},
        {"a buffer size needs a maximum rate", "-i /s -bufsize 2M -g 12 /d.mpg",
         "-nostdin -hide_banner -i /s -g 12 /d.mpg"},
        {"buffer size with maximum rate", "-i /s -bufsize 2M -maxrate 4M /d.mpg",
         "-nostdin -hide_banner -i /s -bufsize 2M -maxrate 4M /d.mpg"},
        {"target, tags and tolerance pass", "-i /s -target ntsc-vcd -atag abcd -bt 100k -aspect 4:3 /d.mpg",
         "-nostdin -hide_banner -i /s -target ntsc-vcd -tag:a abcd -bt 100k -aspect 4:3 /d.mpg"},
        {"unknown options pass in order", "-i /s -t 5 -threads 1 /d.avi",
         "-nostdin -hide_banner -i /s -t 5 -threads 1 /d.avi"},
        {"relative names are always files", "-i -in.flv pipe:1.avi",
         "-nostdin -hide_banner -i file:-in.flv file:pipe:1.avi"},
        {"no input", "-y /d.avi", "!No input file given"},
        {"an option whose value would be the output", "-i /s -b 512k", "!No output file given"},
        {"nothing", "", "!No input and no output file given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LegacyCommand::Translation t = LegacyCommand::translate(words(c.legacy));
        // An expected text that starts with "!" holds the error, and +1 skips the mark.
        if (c.ffmpeg[0] == '!') {
            EXPECT_EQ(t.error, c.ffmpeg + 1);
        } else {
            EXPECT_EQ(t.error, "");
            EXPECT_EQ(joined(t.arguments), c.ffmpeg);
        }
    }
    // Files the program could not hand over arrive as empty arguments.
    EXPECT_EQ(LegacyCommand::translate({"-i", "", "-y", "/d.avi"}).error, "Source file not found");
    // An empty destination has its own error text, distinct from the empty source's.
    EXPECT_EQ(LegacyCommand::translate({"-i", "/s", "-y", ""}).error,
              "Destination file could not be created");
    // Built by hand rather than with words(), so names with spaces and quotes stay one argument
    // each; index 3 is the input, after -nostdin, -hide_banner and -i.
    const LegacyCommand::Translation spaced = LegacyCommand::translate({"-i", "/a b \"c\".flv", "/x y.avi"});
    EXPECT_EQ(spaced.arguments.back(), "/x y.avi");
    EXPECT_EQ(spaced.arguments[3], "/a b \"c\".flv");
}

TEST(StatusFilter, PositionsBecomeSeconds) {
    struct Case {
        const char *clock;
        const char *seconds;
    };
    // Worked numbers: 01:00:05.00 is 3600+5 = 3605.00 and 123:00:00.00 is 123*3600 = 442800.00.
    // Results always have two decimals and keep a minus sign, and seconds without a fraction are
    // accepted. One-digit minutes, N/A or bare seconds give an empty result.
    const Case cases[] = {{"00:00:49.36", "49.36"},
                          {"01:00:05.00", "3605.00"},
                          {"00:00:02.5", "2.50"},
                          {"-00:00:00.04", "-0.04"},
                          {"123:00:00.00", "442800.00"},
                          {"00:01:02", "62.00"},
                          {"N/A", ""},
                          {"00:1:00.00", ""},
                          {"49.36", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clock);
        EXPECT_EQ(StatusFilter::clockToSeconds(c.clock), c.seconds);
    }
    // The filter keeps state between feed calls: "fra" at the end of the first piece and "me=" at
    // the start of the second are joined into one line before its time is rewritten.
    StatusFilter f;
    std::string out = f.feed("  Duration: 00:00:02.00, start: 0.000000, bitrate: 201 kb/s\nframe=    1 q=3.5 "
                             "size=      10kB time=00:00:00.03 bitrate=2498.8kbits/s speed=16.7x    \rfra");
    out += f.feed("me=   50 q=2.0 Lsize=      74kB time=00:00:02.03 bitrate= 296.7kbits/s\n");
    out += f.finish();
    EXPECT_EQ(
        out, "  Duration: 00:00:02.00, start: 0.000000, bitrate: 201 kb/s\nframe=    1 q=3.5 size=      10kB "
             "time=0.03 bitrate=2498.8kbits/s speed=16.7x    \rframe=   50 q=2.0 Lsize=      74kB time=2.03 "
             "bitrate= 296.7kbits/s\n");
    // Progress lines are not taken as the reason, so after them the reason is still the Duration
    // line.
    EXPECT_EQ(f.reason(), "  Duration: 00:00:02.00, start: 0.000000, bitrate: 201 kb/s");
    f.feed("Error while opening encoder\nConversion failed!\n");
    // The reason moves to the error line and stays there, while lastLine is the closing
    // "Conversion failed!".
    EXPECT_EQ(f.reason(), "Error while opening encoder");
    EXPECT_EQ(f.lastLine(), "Conversion failed!");
}

// Runs the real front and FFmpeg on a test clip, so it needs the clips to be present.
TEST(AvformatFront, ConvertsAndPrintsDurationAndPositionInSeconds) {
    ASSERT_TRUE(ConvertTest::clips().ok);
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/out.avi");
    const FrontRun r = runFront({"-i", ConvertTest::clips().video, "-y", "-b", "512k", "-vcodec", "mpeg4",
                                 "-acodec", "libmp3lame", out});
    EXPECT_EQ(r.code, 0) << r.text.toStdString();
    // The Duration line passes through as a clock; only time= is rewritten in seconds, which is
    // why no "time=00:" may remain.
    EXPECT_TRUE(r.text.contains(QStringLiteral("Duration: 00:00:02.0"))) << r.text.toStdString();
    EXPECT_TRUE(r.text.contains(QRegularExpression(QStringLiteral("time=[12]\\.\\d\\d bitrate="))))
        << r.text.toStdString();
    EXPECT_FALSE(r.text.contains(QStringLiteral("time=00:")));
    EXPECT_EQ(ConvertTest::probe(out).format, QStringLiteral("avi"));
}

TEST(AvformatFront, FailuresEndWithTheReasonAndFFmpegsStatus) {
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/out.avi");
    // The script writes its error, a progress line ending in \r and "Conversion failed!" to
    // stderr, then exits 4.
    const QString failing = writeScript(dir.path() + QStringLiteral("/failing-ffmpeg"),
                                        "echo 'Error opening the encoder: bad parameters' >&2\n"
                                        "printf 'frame= 1 time=00:00:01.00 bitrate=1\\r' >&2\n"
                                        "echo 'Conversion failed!' >&2\nexit 4\n");
    struct Case {
        const char *name;
        QStringList args;
        QByteArray ffmpeg;
        int code;
        QString last;
    };
    // The front exits 1 for errors it finds itself, 127 when FFmpeg cannot be run, and with
    // FFmpeg's status otherwise; in each case its last line is the reason, never "Conversion
    // failed!".
    const Case cases[] = {
        {"missing source",
         {"-i", dir.path() + "/gone.flv", "-y", out},
         {},
         1,
         dir.path() + QStringLiteral("/gone.flv: No such file or directory")},
        {"FFmpeg missing",
         {"-i", "/s.flv", "-y", out},
         "/nonexistent/ffmpeg",
         127,
         QStringLiteral(
             "FFmpeg not found: cannot run \"/nonexistent/ffmpeg\" (No such file or directory); install "
             "the ffmpeg package or name the program in VIDTRAWL_FFMPEG")},
        {"FFmpeg's last words are not the reason",
         {"-i", "/s.flv", out},
         failing.toUtf8(),
         4,
         QStringLiteral("Error opening the encoder: bad parameters")},
        {"no output",
         {"-i", "/s.flv", "-y", ""},
         {},
         1,
         QStringLiteral("Destination file could not be created")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FrontRun r = runFront(c.args, c.ffmpeg);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.lastLine(), c.last) << r.text.toStdString();
    }
}

TEST(AvformatFront, ATermRequestReachesFFmpegWhoseStatusBecomesTheFronts) {
    QTemporaryDir dir;
    const QString started = dir.path() + QStringLiteral("/started");
    // The script traps TERM, ends its child sleep, prints "stopping" and exits 255; the started
    // file tells the test the trap is set before the signal is sent.
    const QString ffmpeg =
        writeScript(dir.path() + QStringLiteral("/ffmpeg"),
                    "trap 'kill $s; echo stopping >&2; exit 255' TERM\nsleep 30 &\ns=$!\ntouch '" +
                        started.toUtf8() + "'\nwait\n");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIDTRAWL_FFMPEG"), ffmpeg);
    p.setProcessEnvironment(env);
    p.start(front(), {"-i", "/s.flv", "-y", "/d.avi"});
    ASSERT_TRUE(ConvertTest::waitUntil([&] { return QFile::exists(started); }));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    // NormalExit shows the front exited with the child's code rather than dying of the signal.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 255);
    EXPECT_TRUE(p.readAll().contains("stopping"));
}

TEST(AvformatFront, KilledItTakesFFmpegAlong) {
    QTemporaryDir dir;
    const QString pidFile = dir.path() + QStringLiteral("/pid");
    // exec replaces the script with sleep, so the process id written to the file is the one that
    // must end.
    const QString ffmpeg = writeScript(dir.path() + QStringLiteral("/ffmpeg"),
                                       "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 30\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIDTRAWL_FFMPEG"), ffmpeg);
    p.setProcessEnvironment(env);
    p.start(front(), {"-i", "/s.flv", "-y", "/d.avi"});
    pid_t child = 0;
    ASSERT_TRUE(ConvertTest::waitUntil([&] {
        QFile f(pidFile);
        child = f.open(QIODevice::ReadOnly) ? static_cast<pid_t>(f.readAll().trimmed().toInt()) : 0;
        return child > 0;
    }));
    EXPECT_TRUE(ConvertTest::processAlive(child));
    // SIGKILL cannot be caught, so the front runs no code of its own as it dies, yet its child is
    // still expected to end.
    p.kill();
    p.waitForFinished();
    // Polled, because the child may end a little after the front.
    EXPECT_TRUE(ConvertTest::waitUntil([&] { return !ConvertTest::processAlive(child); }));
}
