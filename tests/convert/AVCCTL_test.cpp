// The conversion control: format lists, output names reserved on disk, busy and stop rules, and
// what a host hears for every outcome, bad input included.
#include "ConvertTestSupport.h"
#include "core/convert/AVC.h"
#include "core/convert/AVCCTL.h"
#include "core/convert/CDOSOutputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using ConvertTest::writeScript;

namespace {

// Records each Progress as "Progress g c" and each Status as "Status text", in arrival order, so
// whole sequences can be compared at once.
struct CtlEvents {
    explicit CtlEvents(AVCCTL &ctl) {
        QObject::connect(&ctl, &AVCCTL::Progress, [this](std::int32_t g, std::int32_t c) {
            list << QStringLiteral("Progress %1 %2").arg(g).arg(c);
        });
        QObject::connect(&ctl, &AVCCTL::Status,
                         [this](const QString &s) { list << QStringLiteral("Status ") + s; });
    }
    // Keeps only the Status lines, in order.
    QStringList statuses() const { return list.filter(QRegularExpression(QStringLiteral("^Status "))); }
    QStringList list;
};

// A list as the dialogs' drop-down lists offer it.
struct FakeList {
    void Clear() { items.clear(); }
    void AddItem(const QString &item) { items << item; }
    // Starts with "old entry", so a test can see that InitialParam clears the list before filling
    // it.
    QStringList items{QStringLiteral("old entry")};
};

// A QObject, so it can be deleted while InitialParam is filling it, as
// InitialParamStopsWhenTheListGoesAwayMeanwhile does.
class ClosingList : public QObject {
public:
    void Clear() { items.clear(); }
    void AddItem(const QString &item) { items << item; }
    QStringList items;
};

// Creates the file or empties an existing one, writes the given bytes and returns the path so it
// can be used inline.
QString touch(const QString &path, const QByteArray &content = {}) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

// A folder for outputs and a program folder whose avformat.dll is a script.
struct Workspace {
    // Writes the avformat.dll script only when one is given; the source clip.flv holds just "x".
    explicit Workspace(const QByteArray &encoder = {}) {
        out = dir.path() + QStringLiteral("/out/");
        app = dir.path() + QStringLiteral("/app/");
        QDir().mkpath(out);
        QDir().mkpath(app);
        if (!encoder.isEmpty()) {
            writeScript(app + QStringLiteral("avformat.dll"), encoder);
        }
        source = touch(dir.path() + QStringLiteral("/clip.flv"), "x");
    }
    QTemporaryDir dir;
    QString out;
    QString app;
    QString source;
};

// The loop leaves the last argument in last, and the script writes "data", 4 bytes, to that path,
// which is why a finished output is 4 bytes long.
const QByteArray kWritesOutput = "for a; do last=$a; done\nprintf data > \"$last\"\n";
// Reports a one-minute duration and a position of 1.00 seconds, then sleeps, so the control raises
// Progress 60 1 and keeps running until it is stopped.
const QByteArray kWaits = "echo '  Duration: 00:01:00.00, start: 0.000000'\n"
                          "printf 'frame= 1 time=1.00 bitrate=1\\r'\nexec sleep 30\n";

const QString kDivX = QStringLiteral("AVI - DivX Video Standard (*.avi)");
const QString kMp3 = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");
const QString kMpeg2 = QStringLiteral("MPEG - MPEG-2 Video Optimal (*.mpg)");

// Every name in a folder, hidden ones included.
QStringList namesIn(const QString &folder) {
    // Hidden entries are included so the dot-prefixed working file shows up.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A clip that takes the real encoder a few seconds: long enough to be stopped halfway.
QString longClip() {
    // Static, so the clip is made once per test run and shared by every case that uses it.
    static QTemporaryDir dir;
    static const QString made = [] {
        const QString path = dir.path() + QStringLiteral("/long.flv");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=size=640x480:rate=25:duration=60", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=60", "-c:v", "flv", "-c:a", "libmp3lame", path});
        // Returns an empty text if ffmpeg fails or takes longer than 120 seconds.
        return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0 ? path : QString();
    }();
    return made;
}

class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor restores; copying is deleted so the
    // restore happens once.
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_old;
};

} // namespace

TEST(AVCCTL, InitialParamFillsTheAudioOrTheWholeList) {
    AVCCTL ctl;
    FakeList audio;
    // The audio-only fill replaces "old entry" with the four audio formats.
    ctl.InitialParam(audio, true);
    EXPECT_EQ(audio.items, (QStringList{kMp3, QStringLiteral("WAV - Waveform Audio (*.wav)"),
                                        QStringLiteral("AAC - Advanced Audio Coding (*.aac)"),
                                        QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)")}));
    FakeList all;
    ctl.InitialParam(all, false);
    // 37 entries: a header at 0, general video at 1 to 16, a header at 17, portable devices at 18
    // to 31, a header at 32 and the four audio formats at 33 to 36.
    ASSERT_EQ(all.items.size(), 37);
    EXPECT_EQ(all.items[0], QStringLiteral("---------------------General Video-------------------------"));
    EXPECT_EQ(all.items[1], kDivX);
    EXPECT_EQ(all.items[16], QStringLiteral("SWF - Shockwave Flash Optimal (*.swf)"));
    EXPECT_EQ(all.items[17],
              QStringLiteral("---------------------Portable Devices-------------------------"));
    EXPECT_EQ(all.items[18], QStringLiteral("Mobile Phone 3GP Video Standard (*.3gp)"));
    EXPECT_EQ(all.items[31], QStringLiteral("Zune WMV Windows Media Video Optimal (*.wmv)"));
    EXPECT_EQ(all.items[32], QStringLiteral("---------------------Audio-------------------------"));
    EXPECT_EQ(all.items.mid(33), audio.items);
}

TEST(AVCCTL, InitialParamStopsWhenTheListGoesAwayMeanwhile) {
    AVCCTL ctl;
    auto *list = new ClosingList;
    // A zero-time timer fires only when events are processed, so the list is deleted from within
    // whatever event processing InitialParam does.
    QTimer::singleShot(0, [list] { delete list; });
    ctl.InitialParam(*list, false); // must not touch the deleted list
    SUCCEED();
}

TEST(AVCCTL, OutputNamesAreNumberedAndReservedAtOnce) {
    struct Case {
        const char *source;
        const char *format;
        const char *first;
        const char *second;
    };
    // The base name is the part before the first dot ("my.video.flv" gives "my"), followed by a
    // number in parentheses starting at 1 and the extension taken from the format's "(*.ext)";
    // with no dot, the base is empty.
    const Case cases[] = {
        {"my.video.flv", "MP3 - MPEG Layer-3 Audio (*.mp3)", "my(1).mp3", "my(2).mp3"},
        {"clip.flv", "AVI - DivX Video Standard (*.avi)", "clip(1).avi", "clip(2).avi"},
        {"nodot", "AC3 - Dolby Digital AC-3 (*.ac3)", "(1).ac3", "(2).ac3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        Workspace s;
        const QString source = touch(s.dir.path() + QLatin1Char('/') + QString::fromUtf8(c.source), "x");
        AVCCTL ctl;
        CtlEvents ev(ctl);
        // With the last argument true, the call only names and reserves the output: it raises no
        // event and leaves the control idle.
        ctl.ConvertFLV(QString::fromUtf8(c.format), source, s.out, true);
        EXPECT_EQ(ctl.TargetFileName, QString::fromUtf8(c.first));
        EXPECT_EQ(ctl.TargetFile, s.out + QString::fromUtf8(c.first));
        EXPECT_TRUE(QFileInfo::exists(ctl.TargetFile));
        // The reservation is an empty file on disk, so a second control that sees it takes number
        // 2.
        EXPECT_EQ(QFileInfo(ctl.TargetFile).size(), 0);
        AVCCTL again;
        again.ConvertFLV(QString::fromUtf8(c.format), source, s.out, true);
        EXPECT_EQ(again.TargetFileName, QString::fromUtf8(c.second));
        EXPECT_TRUE(ev.list.isEmpty());
        EXPECT_FALSE(ctl.isBusy());
    }
}

TEST(AVCCTL, PresetValuesReachTheDriverExactly) {
    struct Case {
        const char *format;
        // A pointer to member picks which EncoderOptions field a case checks.
        QString EncoderOptions::*option;
        const char *value;
    };
    const Case cases[] = {
        {"MOV - QuickTime Standard (*.mov)", &EncoderOptions::VideoFrameRate, "29.92"},
        {"Mobile Phone 3GP Video Optimal (*.3gp)", &EncoderOptions::AudioBitrate, "12200"},
        {"WAV - Waveform Audio (*.wav)", &EncoderOptions::AudioBitrate, "1411"},
        {"iPhone/iPod MPEG-4 Video 480x320 Standard (*.mp4)", &EncoderOptions::VideoAspectRatio, "4:3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Workspace s;
        AVCCTL ctl;
        // Naming only, as in the test above; this is enough for the preset values to reach
        // driver().
        ctl.ConvertFLV(QString::fromUtf8(c.format), s.source, s.out, true);
        EXPECT_EQ(ctl.driver().*c.option, QString::fromUtf8(c.value));
    }
}

TEST(AVCCTL, ANameNotInTheTableGivesTheFirstProgressOnlyAndStaysBusy) {
    // A name differing only in case, a header line and a name with a trailing space all miss the
    // format table.
    const char *names[] = {"mov - QuickTime Standard (*.mov)",
                           "---------------------Audio-------------------------",
                           "AVI - DivX Video Standard (*.avi) "};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Workspace s(kWritesOutput);
        AVCCTL ctl;
        ctl.driver().setProgramFolder(s.app);
        CtlEvents ev(ctl);
        ctl.ConvertFLV(QString::fromUtf8(name), s.source, s.out);
        // A name not in the table gives only the first Progress, no name and no file, and the
        // control stays busy.
        EXPECT_EQ(ev.list, QStringList{QStringLiteral("Progress 0 1")});
        EXPECT_TRUE(ctl.isBusy());
        EXPECT_TRUE(ctl.TargetFileName.isEmpty());
        EXPECT_TRUE(QDir(s.out).isEmpty());
        // Because the control is still busy, this call is ignored and adds no event.
        ctl.ConvertFLV(kDivX, s.source, s.out); // busy: ignored
        EXPECT_EQ(ev.list, QStringList{QStringLiteral("Progress 0 1")});
    }
}

TEST(AVCCTL, ConvertsIntoAGivenTargetAndIgnoresACallWhileBusy) {
    Workspace s(kWritesOutput);
    AVCCTL ctl;
    ctl.driver().setProgramFolder(s.app);
    CtlEvents ev(ctl);
    // A target set beforehand is used as it stands, and no numbered name is made.
    ctl.TargetFileName = QStringLiteral("chosen before.avi");
    ctl.TargetFile = s.out + ctl.TargetFileName;
    bool tried = false;
    // The handler runs inside the conversion, and the flag lets it try a second ConvertFLV only
    // once.
    QObject::connect(&ctl, &AVCCTL::Progress, [&] {
        if (!tried) {
            tried = true;
            EXPECT_TRUE(ctl.isBusy());
            ctl.ConvertFLV(kMp3, s.source, s.out); // ignored: no event, no new name
        }
    });
    ctl.ConvertFLV(kDivX, s.source, s.out);
    EXPECT_EQ(ev.list, (QStringList{"Progress 0 1", "Status Done"}));
    EXPECT_FALSE(ctl.isBusy());
    EXPECT_EQ(QDir(s.out).entryList(QDir::Files), QStringList{QStringLiteral("chosen before.avi")});
    // 4 bytes are the "data" the script wrote.
    EXPECT_EQ(QFileInfo(ctl.TargetFile).size(), 4);
}

TEST(AVCCTL, StopGivesCancelledNeverDoneAndForgetsTheTarget) {
    Workspace s(kWaits);
    AVCCTL ctl;
    ctl.driver().setProgramFolder(s.app);
    CtlEvents ev(ctl);
    qint64 encoder = 0;
    QObject::connect(&ctl, &AVCCTL::Progress, [&](std::int32_t g, std::int32_t c) {
        if (g == 60 && c == 1) {
            // The process id is read before stopping so that the test can later check the process
            // is gone.
            encoder = ctl.driver().runner().processId();
            ctl.ConvertFLVStop();
        }
    });
    ctl.ConvertFLV(kDivX, s.source, s.out);
    EXPECT_EQ(ev.list.first(), QStringLiteral("Progress 0 1"));
    // Stopping may report Cancelled more than once, but every status must be Cancelled and never
    // Done.
    EXPECT_GE(ev.statuses().count(QStringLiteral("Status Cancelled")), 1);
    EXPECT_EQ(ev.statuses().count(QStringLiteral("Status Cancelled")), ev.statuses().size());
    EXPECT_TRUE(ctl.TargetFileName.isEmpty());
    EXPECT_TRUE(ctl.TargetFile.isEmpty());
    EXPECT_FALSE(ctl.isBusy());
    EXPECT_FALSE(ConvertTest::processAlive(static_cast<pid_t>(encoder)));
}

TEST(AVCCTL, ADriverErrorReachesTheHostAndKeepsTheControlBusy) {
    Workspace s; // no avformat.dll in the program folder
    AVCCTL ctl;
    ctl.driver().setProgramFolder(s.app);
    CtlEvents ev(ctl);
    ctl.ConvertFLV(kDivX, s.source, s.out);
    // A missing avformat.dll is reported as a Status, yet the control stays busy.
    EXPECT_EQ(ev.list, (QStringList{"Progress 0 1", "Status Unable to locate avformat.dll"}));
    EXPECT_TRUE(ctl.isBusy());
    EXPECT_FALSE(QFileInfo::exists(s.out + QStringLiteral("clip(1).avi"))) << "the empty output is removed";
}

// Bad input through the real encoder front and FFmpeg: a clear failure, nothing left behind.
TEST(AVCCTL, BadInputFailsClearlyAndLeavesNothing) {
    struct Case {
        const char *name;
        const char *expected; // the start of the Status text
    };
    const Case cases[] = {
        {"missing source", "Source file not found"},
        {"source is not media", "/"},
        {"destination folder missing", "Destination file could not be created"},
        {"FFmpeg missing", "FFmpeg not found: cannot run \"/nonexistent/ffmpeg\""},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        Workspace s;
        // The source holds only "x", which is what the not-media case relies on.
        QString source = s.source; // holds "x": not media
        QString out = s.out;
        if (name == QLatin1String("missing source")) {
            source = s.dir.path() + QStringLiteral("/gone.flv");
        } else if (name == QLatin1String("destination folder missing")) {
            source = ConvertTest::clips().video;
            out = s.dir.path() + QStringLiteral("/no/such/folder/");
        } else if (name == QLatin1String("FFmpeg missing")) {
            source = ConvertTest::clips().video;
        }
        // VIDTRAWL_FFMPEG chooses the FFmpeg program; every case except "FFmpeg missing" gives it
        // an empty value.
        ConvertTest::ScopedEnv ffmpeg("VIDTRAWL_FFMPEG", name == QLatin1String("FFmpeg missing")
                                                             ? QByteArray("/nonexistent/ffmpeg")
                                                             : QByteArray());
        AVCCTL ctl;
        ctl.driver().setProgramFolder(ConvertTest::programFolder());
        CtlEvents ev(ctl);
        ctl.ConvertFLV(kDivX, source, out);
        // Each bad input must give exactly one Status; a failure prints every event joined with
        // '|'.
        ASSERT_EQ(ev.statuses().size(), 1) << ev.list.join(QLatin1Char('|')).toStdString();
        // mid(7) drops the seven characters of "Status ".
        const QString status = ev.statuses().first().mid(7);
        // For the not-media case the text starts with "/", the start of the source path, and ends
        // with FFmpeg's own message.
        EXPECT_TRUE(status.startsWith(QString::fromUtf8(c.expected))) << status.toStdString();
        if (name == QLatin1String("source is not media")) {
            EXPECT_TRUE(status.endsWith(QStringLiteral("Invalid data found when processing input")))
                << status.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(ctl.TargetFile));
        EXPECT_FALSE(ctl.isBusy());
        // No child process of the test may remain after a failure.
        EXPECT_TRUE(ConvertTest::childrenOf(::getpid()).isEmpty());
    }
}

TEST(AVCCTL, AnEncoderKilledMidRunIsAFailureAndTakesFFmpegWithIt) {
    Workspace s;
    const QString pidFile = s.dir.path() + QStringLiteral("/ffmpeg.pid");
    // Stands in for a long FFmpeg run: says where it is, then works on.
    const QString fake = writeScript(s.dir.path() + QStringLiteral("/slow-ffmpeg"),
                                     "echo $$ > '" + pidFile.toUtf8() +
                                         "'\necho '  Duration: 00:01:00.00, start: 0.000000' >&2\n"
                                         "printf 'frame=    1 fps=0.0 time=00:00:01.00 bitrate=1\\r' >&2\n"
                                         "exec sleep 30\n");
    ConvertTest::ScopedEnv ffmpeg("VIDTRAWL_FFMPEG", fake.toUtf8());
    AVCCTL ctl;
    ctl.driver().setProgramFolder(ConvertTest::programFolder());
    CtlEvents ev(ctl);
    QObject::connect(&ctl, &AVCCTL::Progress, [&](std::int32_t g, std::int32_t c) {
        if (g == 60 && c == 1) {
            ::kill(static_cast<pid_t>(ctl.driver().runner().processId()), SIGKILL);
        }
    });
    ctl.ConvertFLV(kDivX, ConvertTest::clips().video, s.out);
    EXPECT_EQ(ev.list,
              (QStringList{"Progress 0 1", "Progress 60 1", "Status avformat.dll was ended by signal 9"}));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t ffmpegPid = static_cast<pid_t>(f.readAll().trimmed().toInt());
    EXPECT_TRUE(ConvertTest::waitUntil([&] { return !ConvertTest::processAlive(ffmpegPid); }));
    EXPECT_FALSE(QFileInfo::exists(s.out + QStringLiteral("clip(1).avi")));
}

TEST(AVCCTL, OddFileNamesConvertCorrectly) {
    ASSERT_TRUE(ConvertTest::clips().ok);
    // Quotes, spaces, a leading dash and a "pipe:" prefix must all reach the encoder as plain file
    // names.
    const char *names[] = {"say \"hi\".mp4", "my holiday clip.mp4", "-start.mp4", "pipe:1.mp4"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Workspace s;
        const QString source = s.dir.path() + QLatin1Char('/') + QString::fromUtf8(name);
        ASSERT_TRUE(QFile::copy(ConvertTest::clips().video, source));
        AVCCTL ctl;
        ctl.driver().setProgramFolder(ConvertTest::programFolder());
        CtlEvents ev(ctl);
        ctl.ConvertFLV(kDivX, source, s.out);
        EXPECT_EQ(ev.statuses(), QStringList{QStringLiteral("Status Done")});
        // The expected base name is the text before the first dot, as in the naming test.
        const QString base = QString::fromUtf8(name).section(QLatin1Char('.'), 0, 0);
        EXPECT_EQ(ctl.TargetFileName, base + QStringLiteral("(1).avi"));
        // The output must be a real AVI with mpeg4 video and mp3 audio.
        const ConvertTest::Probe p = ConvertTest::probe(ctl.TargetFile);
        EXPECT_EQ(p.format, QStringLiteral("avi"));
        EXPECT_EQ(p.videoCodecs, QStringList{QStringLiteral("mpeg4")});
        EXPECT_EQ(p.audioCodecs, QStringList{QStringLiteral("mp3")});
    }
}

TEST(AVCCTL, AHostMayDeleteTheControlInsideItsStatusHandler) {
    // Covers both an immediate delete and a deferred deleteLater from inside the Status handler.
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "deleteLater" : "delete");
        Workspace s(kWritesOutput);
        auto *control = new AVCCTL;
        // The QPointer becomes null once the control is destroyed, so the test never uses a
        // dangling pointer to check it.
        const QPointer<AVCCTL> ctl(control);
        control->driver().setProgramFolder(s.app);
        QStringList statuses;
        QObject::connect(control, &AVCCTL::Status, [&](const QString &text) {
            statuses << text;
            if (later) {
                control->deleteLater();
            } else {
                delete control;
            }
        });
        control->ConvertFLV(kDivX, s.source, s.out); // returns with its object gone or going
        EXPECT_EQ(statuses, QStringList{QStringLiteral("Done")});
        // Gives a deferred delete the event processing it needs to run.
        ConvertTest::waitUntil([&] { return ctl.isNull(); });
        EXPECT_TRUE(ctl.isNull());
    }
}

// The encoder writes a hidden working file that becomes the output only when the conversion is
// done; whatever else ends a conversion leaves the folder as it was, and a finished output has the
// permissions the user's umask gives any new file.
TEST(AVCCTL, OnlyADoneConversionLeavesAFile) {
    ASSERT_TRUE(ConvertTest::clips().ok);
    ASSERT_FALSE(longClip().isEmpty());
    // With umask 027, a new file gets 0666 & ~027 = 0640, the mode checked below.
    const ScopedUmask umask(027);
    enum class Ending { Runs, Stop, Delete };
    struct Case {
        const char *name;
        QString source;
        QString format;
        QByteArray ffmpeg; // a script standing in for FFmpeg; empty: the real one
        Ending ending;
        QStringList statuses;
        QStringList left; // the output folder afterwards
    };
    const Case cases[] = {
        {"done", ConvertTest::clips().video, kDivX, {}, Ending::Runs, {"Done"}, {"clip(1).avi"}},
        {"stopped", longClip(), kMpeg2, {}, Ending::Stop, {"Cancelled"}, {}},
        {"failed after writing part of the output",
         ConvertTest::clips().video,
         kDivX,
         "for a; do last=$a; done\nprintf partial > \"$last\"\necho 'No space left on device' >&2\nexit 1\n",
         Ending::Runs,
         {"No space left on device"},
         {}},
        {"control deleted halfway", longClip(), kMpeg2, {}, Ending::Delete, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Workspace s;
        const QString fake =
            c.ffmpeg.isEmpty() ? QString() : writeScript(s.app + QStringLiteral("ffmpeg"), c.ffmpeg);
        ConvertTest::ScopedEnv ffmpeg("VIDTRAWL_FFMPEG", fake.isEmpty() ? QByteArray() : fake.toUtf8());
        auto *control = new AVCCTL;
        const QPointer<AVCCTL> ctl(control);
        control->driver().setProgramFolder(ConvertTest::programFolder());
        QStringList statuses;
        QObject::connect(control, &AVCCTL::Status, [&](const QString &text) {
            // Repeated statuses in a row are folded into one, since a stop may report Cancelled
            // more than once.
            if (statuses.isEmpty() || statuses.last() != text) {
                statuses << text;
            }
        });
        QStringList halfway;  // the folder at the first position the encoder reports
        QString written;      // the file the encoder was told to write
        qint64 reserved = -1; // the size of the output by then
        qint64 encoder = 0;
        QObject::connect(control, &AVCCTL::Progress, [&](std::int32_t gross, std::int32_t) {
            // Only the first progress past zero is acted on.
            if (gross <= 0 || !halfway.isEmpty()) {
                return;
            }
            halfway = namesIn(s.out);
            // The output path is the last argument of the encoder command.
            written = control->driver().command().arguments.last();
            reserved = QFileInfo(control->TargetFile).size();
            encoder = control->driver().runner().processId();
            if (c.ending == Ending::Stop) {
                control->ConvertFLVStop();
            } else if (c.ending == Ending::Delete) {
                control->deleteLater();
            }
        });
        control->ConvertFLV(c.format, c.source, s.out);
        // Waits only in the delete case, until the deferred delete has run.
        ConvertTest::waitUntil([&] { return c.ending != Ending::Delete || ctl.isNull(); });
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(namesIn(s.out), c.left);
        if (c.ending != Ending::Runs) {
            // Ended halfway: the reservation still empty, the encoder writing a hidden file beside it
            // whose name ends in the output's extension.
            EXPECT_EQ(halfway.size(), 2) << halfway.join(QLatin1Char('|')).toStdString();
            if (halfway.size() == 2) {
                EXPECT_EQ(halfway[1], QStringLiteral("long(1).mpg"));
                EXPECT_EQ(written, s.out + halfway[0]);
                EXPECT_EQ(reserved, 0);
                EXPECT_TRUE(halfway[0].startsWith(QLatin1Char('.')) &&
                            halfway[0].endsWith(QLatin1String(".mpg")))
                    << halfway[0].toStdString();
            }
            // Each way of ending halfway must also end the encoder process.
            EXPECT_TRUE(ConvertTest::waitUntil(
                [&] { return !ConvertTest::processAlive(static_cast<pid_t>(encoder)); }));
        }
        // The mode and probe checks apply only when a file is expected to remain.
        if (!c.left.isEmpty()) {
            struct stat st {};
            EXPECT_EQ(::stat(QFile::encodeName(s.out + c.left.first()).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            EXPECT_EQ(ConvertTest::probe(s.out + c.left.first()).format, QStringLiteral("avi"));
        }
        EXPECT_TRUE(ConvertTest::waitUntil([] { return ConvertTest::childrenOf(::getpid()).isEmpty(); }));
        // Deletes the control if it still exists; when the QPointer is null, this is a delete of
        // null and does nothing.
        delete ctl.data();
    }
}
