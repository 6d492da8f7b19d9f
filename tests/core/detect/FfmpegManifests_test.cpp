// Manifests as FFmpeg's own HLS and DASH muxers write them, made at test time from FFmpeg's test
// picture and a tone, then read as if fetched from a server: every segment and initialization
// section the model names must be a file FFmpeg wrote, byte ranges must tile their file exactly,
// and the durations must add up to the clip's four seconds.
#include "core/detect/DashManifest.h"
#include "core/detect/HlsPlaylist.h"
#include "core/detect/StreamChoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Length in seconds of both lavfi inputs started in runFfmpeg. Every non-live reading must add up
// to it within 0.15 s, and a DASH manifest's own duration must match it within 0.01 s.
constexpr double kClipSeconds = 4;

// One muxer setup to run: the case name, the arguments that pick and configure the muxer, the
// manifest file it writes, and the text the readings must produce.
struct Output {
    const char *name;
    QStringList muxer; // FFmpeg's arguments after the inputs
    // Name of the top-level manifest inside the case's folder; the test reads this file first and
    // reaches every other file from it.
    const char *manifest;
    const char *expected; // one line per variant, then the pair fetched together
};

// gtest calls this overload when it prints a parameter, so failure messages show the case name
// instead of the struct's raw bytes.
void PrintTo(const Output &o, std::ostream *os) {
    *os << o.name;
}

// Returns the whole file, or an empty array when the file cannot be opened; an empty text then
// fails the kind check or the parser's assertion instead of crashing the test.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs ffmpeg from PATH inside folder, so relative output names and key.info resolve there. A
// 320x240, 25 fps test picture and a 440 Hz tone, both 4 s long, become inputs 0 and 1, and muxer
// follows them. -nostdin keeps FFmpeg from waiting on the terminal, and -y overwrites existing
// files.
bool runFfmpeg(const QString &folder, const QStringList &muxer, QString *log) {
    QProcess p;
    p.setWorkingDirectory(folder);
    // Stdout and stderr share one channel, so log holds FFmpeg's error lines for the assertion
    // message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi",
                                                  "-i", "sine=frequency=440:sample_rate=44100:duration=4"}
                                          << muxer);
    // Gives false on a two-minute timeout, a crash or a nonzero exit. The log is read in every
    // case, so a failure still shows its cause.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *log = QString::fromLocal8Bit(p.readAll());
    return ok;
}

// Reads what the muxer wrote as a server would hand it out from base: checks each variant's
// segments against the files and sums them up, one line each.
class Reading {
public:
    // base is the URL prefix that stands for folder: base + "v0/index.m3u8" maps to
    // folder/v0/index.m3u8.
    Reading(const QString &folder, const QString &base) : m_folder(folder), m_base(base) {}

    // Builds one line. It starts with "media" or "live media" for a playlist read on its own
    // (variant null), or with "audio" or "video" plus the size. Then come the segment count, the
    // first and last sequence, the key method, and "init" and "ranges" when any segment has them.
    // Along the way every URL must name a written file, ranged files must tile, and non-live
    // durations must total kClipSeconds. Example: a four-segment VOD transport stream gives "media
    // 4 segments #0..#3".
    QString summary(const StreamVariant *variant, const QList<StreamSegment> &segments, bool live) {
        QStringList parts;
        if (variant == nullptr) {
            parts << (live ? QStringLiteral("live media") : QStringLiteral("media"));
        } else {
            parts << (variant->audioOnly() ? QStringLiteral("audio") : QStringLiteral("video"));
            if (variant->width > 0) {
                parts << QStringLiteral("%1x%2").arg(variant->width).arg(variant->height);
            }
        }
        parts << QStringLiteral("%1 segments").arg(segments.size());
        if (!segments.isEmpty()) {
            parts << QStringLiteral("#%1..#%2").arg(segments.first().sequence).arg(segments.last().sequence);
        }
        bool init = false;
        bool ranges = false;
        double seconds = 0;
        // Keyed by local path, so ranges from segments and from init sections of the same file are
        // checked together as one file.
        std::map<QString, std::vector<ByteRange>> pieces; // file -> ranges read from it
        QList<InitSection> inits;
        for (const StreamSegment &s : segments) {
            const QString file = localFile(s.url);
            seconds += s.durationSeconds;
            if (s.range) {
                ranges = true;
                pieces[file].push_back(*s.range);
            }
            if (s.init) {
                init = true;
                const QString initFile = localFile(s.init->url);
                // Many segments share one init section. Its range is added only the first time
                // that section is seen; otherwise the same bytes would appear twice and the tiling
                // check would fail. This relies on InitSection comparing by value.
                if (s.init->range && !inits.contains(*s.init)) {
                    pieces[initFile].push_back(*s.init->range);
                }
                if (!inits.contains(*s.init)) {
                    inits.append(*s.init);
                }
            }
            checkSequenceInName(s);
        }
        // Only files read by range are checked for tiling; whole-file segments are only checked
        // for existence, in localFile.
        for (auto &[file, list] : pieces) {
            checkTiling(file, list);
        }
        // A live window holds only the last few segments, so its durations cannot add up to the
        // clip. See "live media 2 segments #9..#10", numbered on from -start_number 7.
        if (!live) {
            EXPECT_NEAR(seconds, kClipSeconds, 0.15) << parts.join(QLatin1Char(' ')).toStdString();
        }
        // Only the first segment's key is reported, by the parser's method name, such as
        // "AES-128".
        if (!segments.isEmpty() && segments.first().key.method != KeyMethod::None) {
            parts << segments.first().key.methodName;
        }
        if (init) {
            parts << QStringLiteral("init");
        }
        if (ranges) {
            parts << QStringLiteral("ranges");
        }
        return parts.join(QLatin1Char(' '));
    }

    // The file in the output folder that url names; it must exist.
    QString localFile(const QUrl &url) {
        // EXPECT rather than ASSERT, so a wrong URL is reported and a path is still returned; the
        // later size and tiling checks then report against that path too.
        const QString text = url.toString();
        EXPECT_TRUE(text.startsWith(m_base)) << text.toStdString();
        const QString path = m_folder + QLatin1Char('/') + text.mid(m_base.size());
        EXPECT_TRUE(QFileInfo(path).isFile()) << "not written by FFmpeg: " << text.toStdString();
        return path;
    }

private:
    // The ranges read from one file cover it from its first byte to its last, once.
    void checkTiling(const QString &file, std::vector<ByteRange> ranges) {
        // Takes the ranges by value because it sorts them. After sorting by offset, each range
        // must start where the previous one ended, beginning at 0, and the last end must equal the
        // file size. For example, 0+700, 700+1000 and 1700+1200 tile a 2900-byte file, while a gap
        // or an overlap fails at the first misplaced offset.
        std::sort(ranges.begin(), ranges.end(),
                  [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
        std::uint64_t next = 0;
        for (const ByteRange &r : ranges) {
            EXPECT_EQ(r.offset, next) << file.toStdString();
            next = r.offset + r.length;
        }
        EXPECT_EQ(next, std::uint64_t(QFileInfo(file).size())) << file.toStdString();
    }

    // FFmpeg names HLS segments after their sequence numbers ("index9.ts").
    static void checkSequenceInName(const StreamSegment &s) {
        // Static, so it is compiled once. DASH and fMP4 names do not match and are skipped, so
        // only transport-stream names such as "v1/index12.ts" are checked.
        static const QRegularExpression numbered(QStringLiteral("/index(\\d+)\\.ts$"));
        const QRegularExpressionMatch match = numbered.match(s.url.path());
        if (match.hasMatch()) {
            // "index9.ts" must carry sequence number 9, which ties the parser's numbering to the
            // files FFmpeg actually wrote.
            EXPECT_EQ(match.captured(1).toULongLong(), s.sequence) << s.url.toString().toStdString();
        }
    }

    QString m_folder;
    QString m_base;
};

// All parameters share one temporary folder, made before the first case and deleted with its
// contents after the last; each case writes into its own subfolder named after it.
class FfmpegOutput : public ::testing::TestWithParam<Output> {
protected:
    static void SetUpTestSuite() { s_dir = new QTemporaryDir(); }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // Owned by the suite hooks and null outside the suite's run.
    static QTemporaryDir *s_dir;
};

QTemporaryDir *FfmpegOutput::s_dir = nullptr;

TEST_P(FfmpegOutput, EverySegmentIsAFileItWrote) {
    const Output &o = GetParam();
    ASSERT_TRUE(s_dir->isValid());
    const QString folder = s_dir->path() + QLatin1Char('/') + QString::fromLatin1(o.name);
    ASSERT_TRUE(QDir().mkpath(folder));
    // A key and the key information file for the muxer's AES-128 encryption, where asked for.
    QFile key(folder + QStringLiteral("/key.bin"));
    // A 16-byte AES-128 key is written for every case, but only the encrypted case's arguments
    // point FFmpeg at key.info.
    ASSERT_TRUE(key.open(QIODevice::WriteOnly) &&
                key.write(QByteArray::fromHex("00112233445566778899aabbccddeeff")) == 16);
    key.close();
    QFile info(folder + QStringLiteral("/key.info"));
    // FFmpeg's key info format: the first line is the key URI to put in the playlist, the second
    // is the key file's path, here relative to the working folder.
    ASSERT_TRUE(info.open(QIODevice::WriteOnly) && info.write("https://keys.test/clip.key\nkey.bin\n") > 0);
    info.close();
    QString log;
    // FFmpeg's output must exist before anything is read, and its log becomes the failure message.
    ASSERT_TRUE(runFfmpeg(folder, o.muxer, &log)) << log.toStdString();

    // A made-up server address for each case. The manifest URL sits inside it, so relative names
    // in the manifest resolve under base, which localFile maps back to the folder.
    const QString base = QStringLiteral("https://media.test/%1/").arg(QString::fromLatin1(o.name));
    const QString manifestName = QString::fromLatin1(o.manifest);
    const QByteArray text = readAll(folder + QLatin1Char('/') + manifestName);
    const QUrl url(base + manifestName);
    Reading reading(folder, base);
    QStringList lines;
    StreamManifest manifest;
    // The text's kind picks the parser. A master playlist yields one line per variant, and a media
    // playlist yields one line of its own.
    if (StreamManifests::kindOf(text) == StreamKind::Hls) {
        const ManifestResult result = HlsPlaylist::parse(text, url);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        manifest = result.manifest;
        if (!manifest.masterPlaylist) {
            lines << reading.summary(nullptr, manifest.segments, manifest.live);
        }
        // masterPlaylist is part of the condition because a media playlist also lists one variant,
        // itself; without it, that playlist would be summarised twice.
        for (qsizetype i = 0; manifest.masterPlaylist && i < manifest.variants.size(); ++i) {
            const StreamVariant &variant = manifest.variants[i];
            // Each variant playlist is parsed with its own URL, so its segment names resolve
            // inside its subfolder, for example "v1/".
            const ManifestResult media =
                HlsPlaylist::parse(readAll(reading.localFile(variant.url)), variant.url);
            ASSERT_TRUE(media.ok()) << media.error.toStdString();
            lines << reading.summary(&variant, media.manifest.segments, media.manifest.live);
        }
    } else {
        // Anything other than HLS must be DASH; when it is not, the first 200 bytes are shown.
        ASSERT_EQ(StreamManifests::kindOf(text), StreamKind::Dash) << text.left(200).toStdString();
        const DashManifest dash = DashManifest::parse(text, url);
        ASSERT_TRUE(dash.ok()) << dash.error().toStdString();
        manifest = dash.manifest();
        EXPECT_NEAR(manifest.durationSeconds, kClipSeconds, 0.01);
        for (qsizetype i = 0; i < manifest.variants.size(); ++i) {
            // DASH segments are expanded one variant at a time, by index, from the parsed
            // manifest, and are summarised as not live.
            const SegmentsResult segments = dash.segments(i);
            ASSERT_TRUE(segments.ok()) << segments.error.toStdString();
            lines << reading.summary(&manifest.variants[i], segments.segments, false);
        }
    }
    // Only master playlists and DASH manifests get a pair line; a lone media playlist offers
    // nothing to choose between.
    if (manifest.masterPlaylist || manifest.kind == StreamKind::Dash) {
        const StreamChoice::Pair pair = StreamChoice::bestPair(manifest);
        // A negative index means no stream of that kind was chosen and prints "-". Otherwise the
        // variant's id is printed, such as "v0/index.m3u8" for HLS or "0" for DASH.
        const auto idOf = [&](qsizetype i) { return i < 0 ? QStringLiteral("-") : manifest.variants[i].id; };
        lines << QStringLiteral("pair %1 + %2").arg(idOf(pair.video), idOf(pair.audio));
    }
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), o.expected);
}

// -g 25 at 25 fps puts a keyframe every second, so one-second segments can be cut and four seconds
// give four video segments.
const QStringList kVideoAndSound{"-c:v", "libx264", "-g", "25", "-c:a", "aac"};
// Maps input 0's picture twice and input 1's tone once. The second picture is scaled to 160x120,
// and the two pictures get different bitrates, giving two video variants and one audio stream.
const QStringList kTwoPicturesAndSound{"-map",   "0:v",     "-map",   "0:v",  "-map",   "1:a",
                                       "-c:v",   "libx264", "-g",     "25",   "-s:v:1", "160x120",
                                       "-b:v:0", "400k",    "-b:v:1", "150k", "-c:a",   "aac"};

// The last argument names each test after its Output's name, which is also its subfolder and its
// URL path.
INSTANTIATE_TEST_SUITE_P(
    Muxers, FfmpegOutput,
    ::testing::Values(
        Output{"HlsTransportStream",
               kVideoAndSound +
                   QStringList{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "index.m3u8"},
               "index.m3u8", "media 4 segments #0..#3"},
        Output{"HlsFragmentedMp4InOneFile",
               kVideoAndSound + QStringList{"-f", "hls", "-hls_time", "1", "-hls_segment_type", "fmp4",
                                            "-hls_flags", "single_file", "-hls_playlist_type", "vod",
                                            "index.m3u8"},
               "index.m3u8", "media 4 segments #0..#3 init ranges"},
        Output{"HlsLiveWindowEncrypted",
               kVideoAndSound + QStringList{"-f", "hls", "-hls_time", "1", "-hls_list_size", "2",
                                            "-start_number", "7", "-hls_flags", "omit_endlist",
                                            "-hls_key_info_file", "key.info", "index.m3u8"},
               "index.m3u8", "live media 2 segments #9..#10 AES-128"},
        Output{"HlsMasterWithAudioGroup",
               kTwoPicturesAndSound + QStringList{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                                                  "-master_pl_name", "master.m3u8", "-var_stream_map",
                                                  "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,name:audio",
                                                  "v%v/index.m3u8"},
               "master.m3u8",
               "audio 5 segments #0..#4\n"
               "video 320x240 4 segments #0..#3\n"
               "video 160x120 4 segments #0..#3\n"
               "audio 5 segments #0..#4\n"
               "pair v0/index.m3u8 + vaudio/index.m3u8"},
        Output{"DashTimeline",
               kTwoPicturesAndSound + QStringList{"-f", "dash", "-seg_duration", "1", "manifest.mpd"},
               "manifest.mpd",
               "video 320x240 4 segments #1..#4 init\n"
               "video 160x120 4 segments #1..#4 init\n"
               "audio 5 segments #1..#5 init\n"
               "pair 0 + 2"},
        Output{"DashNumberTemplate",
               kVideoAndSound +
                   QStringList{"-f", "dash", "-seg_duration", "1", "-use_timeline", "0", "manifest.mpd"},
               "manifest.mpd",
               "video 320x240 4 segments #1..#4 init\n"
               "audio 4 segments #1..#4 init\n"
               "pair 0 + 1"},
        Output{"DashOneFileWithRanges",
               kVideoAndSound +
                   QStringList{"-f", "dash", "-seg_duration", "1", "-single_file", "1", "manifest.mpd"},
               "manifest.mpd",
               "video 320x240 4 segments #1..#4 init ranges\n"
               "audio 5 segments #1..#5 init ranges\n"
               "pair 0 + 1"}),
    [](const ::testing::TestParamInfo<Output> &p) { return std::string(p.param.name); });

} // namespace
