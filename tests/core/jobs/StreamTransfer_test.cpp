// Whole streams fetched from the test server and joined into one file: HLS in MPEG-TS and in
// fragmented MP4, with byte ranges, with AES-128 and with its sound in a rendition of its own, DASH with its
// picture and sound apart, and a live playlist that grows until Stop. Every stream is made by FFmpeg's own
// muxers at test time; every result is checked by ffprobe. Segments that fail, and runs that are stopped,
// must leave what was whole for the next run, which fetches only the rest.
#include "core/detect/DashManifest.h"
#include "core/detect/HlsPlaylist.h"
#include "core/detect/StreamOffer.h"
#include "core/detect/StreamSpec.h"
#include "core/jobs/StreamTransfer.h"
#include "core/transfer/SegmentFetch.h"
#include "core/transfer/UrlReader.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// Matches duration=6 in both FFmpeg sources below.
constexpr double kClipSeconds = 6;

bool runFfmpeg(const QString &folder, const QStringList &muxer) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The sources are a 160x120 test pattern at 25 frames per second and a 440 Hz tone. -g 25 puts
    // a keyframe every 25 frames, that is, every second, so 1 s segments can start on keyframes.
    // The muxer's own arguments follow.
    p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "testsrc=size=160x120:rate=25:duration=6", "-f", "lavfi",
                                                  "-i", "sine=frequency=440:sample_rate=44100:duration=6",
                                                  "-c:v", "libx264", "-g", "25", "-c:a", "aac"}
                                          << muxer);
    // The wait is at most two minutes. On failure, the merged output is added to the test's
    // failure message.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) {
        ADD_FAILURE() << p.readAll().toStdString();
    }
    return ok;
}

class StreamTransferTest : public ::testing::Test {
protected:
    // The streams, made once for every test: 6 s of picture and sound in 1 s segments.
    static void SetUpTestSuite() {
        // The folder is allocated once for the whole suite, shared by every test, and deleted in
        // TearDownTestSuite.
        media = new QTemporaryDir;
        const QString f = media->path();
        // vod marks each playlist complete, so it ends with EXT-X-ENDLIST.
        const QStringList hls{"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"};
        QFile key(f + "/key.bin");
        key.open(QIODevice::WriteOnly);
        key.write(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        key.close();
        QFile info(f + "/key.info");
        info.open(QIODevice::WriteOnly);
        // The first line is the key URI written into the playlist. Being relative, the client
        // fetches it from beside enc.m3u8. The second line is the local file FFmpeg reads the key
        // from.
        info.write("key.bin\n" + QFile::encodeName(f) + "/key.bin\n");
        info.close();
        // The && chain stops at the first failure. made then stays false, and SetUp fails every
        // test. The streams are: TS segments, fMP4 with an init file, one file addressed by byte
        // ranges, AES-128 segments, video and audio variants in a master playlist, and DASH.
        made = runFfmpeg(f, QStringList(hls) << "-hls_segment_filename"
                                             << "ts%d.ts"
                                             << "ts.m3u8") &&
               runFfmpeg(f, QStringList(hls) << "-hls_segment_type"
                                             << "fmp4"
                                             << "-hls_fmp4_init_filename"
                                             << "fm-init.mp4"
                                             << "-hls_segment_filename"
                                             << "fm%d.m4s"
                                             << "fm.m3u8") &&
               runFfmpeg(f, QStringList(hls) << "-hls_flags"
                                             << "single_file"
                                             << "one.m3u8") &&
               runFfmpeg(f, QStringList(hls) << "-hls_key_info_file"
                                             << "key.info"
                                             << "-hls_segment_filename"
                                             << "enc%d.ts"
                                             << "enc.m3u8") &&
               runFfmpeg(f, QStringList{"-map", "0:v", "-map", "1:a"} << hls << "-master_pl_name"
                                                                      << "master.m3u8"
                                                                      << "-var_stream_map"
                                                                      << "v:0,agroup:aud a:0,agroup:aud"
                                                                      << "-hls_segment_filename"
                                                                      << "mv%v_%d.ts"
                                                                      << "mv%v.m3u8") &&
               runFfmpeg(f, {"-f", "dash", "-seg_duration", "1", "-init_seg_name",
                             "dash-init-$RepresentationID$.m4s", "-media_seg_name",
                             "dash-$RepresentationID$-$Number%03d$.m4s", "dash.mpd"}) &&
               writeTwice();
    }
    // The clip twice over, its timestamps starting afresh at the second: the playlist of a stream
    // with an advertisement cut in.
    static bool writeTwice() {
        // This reads ts.m3u8, so it must run after the first runFfmpeg call has made that file.
        QFile playlist(media->path() + "/ts.m3u8");
        if (!playlist.open(QIODevice::ReadOnly)) {
            return false;
        }
        QByteArray head;
        QByteArray body;
        // Only EXTINF lines and segment names make up the body, and only the EXTM3U and
        // TARGETDURATION lines make up the head. Every other tag, ENDLIST included, is dropped.
        for (const QByteArray &line : playlist.readAll().split('\n')) {
            if (line.startsWith("#EXTINF") || line.endsWith(".ts")) {
                body += line + '\n';
            } else if (line.startsWith("#EXTM3U") || line.startsWith("#EXT-X-TARGETDURATION")) {
                head += line + '\n';
            }
        }
        QFile twice(media->path() + "/twice.m3u8");
        return twice.open(QIODevice::WriteOnly) &&
               twice.write(head + body + "#EXT-X-DISCONTINUITY\n" + body + "#EXT-X-ENDLIST\n") > 0;
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    // Each test gets its own output folder and server, so server.requests() counts only that
    // test's requests.
    void SetUp() override {
        ASSERT_TRUE(made);
        ASSERT_TRUE(out.isValid());
        server.setFileRoot(QFile::encodeName(media->path()).toStdString());
        ASSERT_TRUE(server.start());
        target = out.path() + "/clip.mp4";
    }

    QString url(const QString &name) const {
        // The server serves the media folder under /file/.
        return QString::fromStdString(server.url("/file/" + name.toStdString()));
    }

    TransferStart startOf(const QString &manifest, StreamKind kind, const QString &resume = {}) const {
        StreamSpec spec;
        spec.kind = kind;
        spec.manifest = QUrl(url(manifest));
        // The resume flag is true exactly when resume text is given. The spec carries only the
        // kind and the manifest URL.
        return TransferStart{url(manifest), target, !resume.isEmpty(), resume, {}, 4, spec.toText()};
    }

    // Runs one transfer to its end; the reason when it failed, else empty.
    QString run(StreamTransfer &transfer, const TransferStart &start, int timeoutMs = 60000) {
        // The spies are attached before begin(), so a signal emitted during begin() is not missed.
        QSignalSpy finished(&transfer, &Transfer::finished);
        QSignalSpy failed(&transfer, &Transfer::failed);
        transfer.begin(start);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, timeoutMs));
        if (!failed.isEmpty()) {
            // The first argument of the first failed signal is the reason.
            return failed.first().first().toString();
        }
        // finished carries the path of the result, which must be the target asked for.
        EXPECT_EQ(finished.first().first().toString(), target);
        return {};
    }

    // Everything except playlists and manifests is counted, including keys and init sections. The
    // multiset keeps repeats, so a fetch made twice shows.
    std::multiset<std::string> segmentRequests() const {
        std::multiset<std::string> paths;
        for (const auto &r : server.requests()) {
            if (r.path.find(".m3u8") == std::string::npos && r.path.find(".mpd") == std::string::npos) {
                paths.insert(r.path);
            }
        }
        return paths;
    }

    static inline QTemporaryDir *media = nullptr;
    static inline bool made = false;
    QTemporaryDir out;
    TestHttpServer server;
    // One reader is shared by every transfer in a test and handed to each as a pointer.
    UrlReader reader;
    QString target;
};

TEST_F(StreamTransferTest, WholeStreamsBecomeOnePlayableFile) {
    struct Case {
        const char *manifest;
        StreamKind kind;
        double seconds = kClipSeconds;
    };
    for (const Case &c : {Case{"ts.m3u8", StreamKind::Hls}, Case{"fm.m3u8", StreamKind::Hls},
                          Case{"one.m3u8", StreamKind::Hls}, Case{"enc.m3u8", StreamKind::Hls},
                          Case{"master.m3u8", StreamKind::Hls}, Case{"dash.mpd", StreamKind::Dash},
                          Case{"twice.m3u8", StreamKind::Hls, 2 * kClipSeconds}}) {
        SCOPED_TRACE(c.manifest);
        // All cases write to the same target, so the previous case's result is removed first.
        QFile::remove(target);
        StreamTransfer transfer(nullptr, &reader);
        QSignalSpy progress(&transfer, &Transfer::progress);
        EXPECT_EQ(run(transfer, startOf(c.manifest, c.kind)).toStdString(), "");
        const Probe p = probeMedia(target);
        EXPECT_NEAR(p.durationSeconds, c.seconds, 0.5);
        EXPECT_TRUE(p.video);
        EXPECT_TRUE(p.audio);
        // Nothing is left beside the result.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"clip.mp4"});
        // The last report is the whole file.
        ASSERT_FALSE(progress.isEmpty());
        const auto last = progress.last();
        // The last progress report carries the final file size in both of its first two arguments.
        EXPECT_EQ(last.at(0).toLongLong(), QFileInfo(target).size());
        EXPECT_EQ(last.at(1).toLongLong(), QFileInfo(target).size());
    }
    // The key was fetched once for all the encrypted segments.
    const auto requests = server.requests();
    // The count spans all seven cases, because the server lives for the whole test. Only enc.m3u8
    // refers to key.bin.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto &r) { return r.path == "/file/key.bin"; }),
              1);
}

// What the offer lists is what the job fetches: each quality, as the dialog hands it on, names
// variants the transfer finds again in the manifest.
TEST_F(StreamTransferTest, EachQualityOfTheOfferIsFetched) {
    struct Case {
        const char *manifest;
        StreamKind kind;
    };
    for (const Case &c : {Case{"master.m3u8", StreamKind::Hls}, Case{"dash.mpd", StreamKind::Dash}}) {
        // The manifest is read from disk but parsed against its server URL, so relative URIs
        // resolve to the server.
        QFile file(media->path() + "/" + c.manifest);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        const QUrl manifestUrl(url(c.manifest));
        const StreamManifest manifest = c.kind == StreamKind::Hls
                                            ? HlsPlaylist::parse(text, manifestUrl).manifest
                                            : DashManifest::parse(text, manifestUrl).manifest();
        StreamSpec offer = StreamOffer::offerOf(manifest);
        ASSERT_GE(offer.qualities.size(), 2) << c.manifest;
        for (qsizetype i = 0; i < offer.qualities.size(); ++i) {
            SCOPED_TRACE(std::string(c.manifest) + " " + offer.qualities[i].label.toStdString());
            // choose(i) marks quality i, and offer.toText() hands that choice to the transfer.
            ASSERT_TRUE(offer.choose(i));
            QFile::remove(target);
            StreamTransfer transfer(nullptr, &reader);
            const TransferStart start{manifestUrl.toString(), target, false, {}, {}, 4, offer.toText()};
            EXPECT_EQ(run(transfer, start).toStdString(), "");
            const Probe p = probeMedia(target);
            EXPECT_NEAR(p.durationSeconds, kClipSeconds, 0.5);
            // Video must be absent exactly when the chosen quality is audio-only. Sound is
            // expected in every quality.
            EXPECT_EQ(p.video, !offer.audioOnly);
            EXPECT_TRUE(p.audio);
        }
    }
}

TEST_F(StreamTransferTest, AFailedSegmentEndsTheRunAndTheNextRunFetchesOnlyTheRest) {
    // Two segments are missing: every other is fetched and kept, the run fails naming the cause.
    QTemporaryDir copy;
    // Only the ts files, the playlist and its segments, are copied. Renaming below then leaves the
    // shared media folder intact.
    for (const QString &name : QDir(media->path()).entryList({"ts*"})) {
        QFile::copy(media->path() + "/" + name, copy.path() + "/" + name);
    }
    server.setFileRoot(QFile::encodeName(copy.path()).toStdString());
    // Renaming ts4.ts away makes the server answer 404 for it.
    QFile::rename(copy.path() + "/ts4.ts", copy.path() + "/ts4.away");
    QString resume;
    {
        StreamTransfer transfer(nullptr, &reader);
        const QString reason = run(transfer, startOf("ts.m3u8", StreamKind::Hls));
        EXPECT_TRUE(reason.contains("segment")) << reason.toStdString();
        EXPECT_TRUE(reason.contains("404")) << reason.toStdString();
        // The resume text is taken before the transfer is destroyed.
        resume = transfer.resumeText();
    }
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(resume.isEmpty());
    const auto first = segmentRequests();
    // The missing segment was asked for exactly SegmentFetch::kTries times before the run gave up.
    EXPECT_EQ(first.count("/file/ts4.ts"), static_cast<std::size_t>(SegmentFetch::kTries));

    // The segment is back: the next run asks only for what the first did not get.
    QFile::rename(copy.path() + "/ts4.away", copy.path() + "/ts4.ts");
    StreamTransfer again(nullptr, &reader);
    EXPECT_EQ(run(again, startOf("ts.m3u8", StreamKind::Hls, resume)).toStdString(), "");
    auto second = segmentRequests();
    // The server's request list is cumulative, so an equal count means the second run did not ask
    // for that segment at all. ts4 is left out because it is the one fetched again.
    for (const auto &path : first) {
        if (path != "/file/ts4.ts") {
            EXPECT_EQ(second.count(path), first.count(path)) << path << " was fetched again";
        }
    }
    EXPECT_NEAR(probeMedia(target).durationSeconds, kClipSeconds, 0.5);
}

TEST_F(StreamTransferTest, StopKeepsWhatIsWholeAndAnotherFolderIsLeftAlone) {
    // Throttling each connection to 64 KiB/s slows the run enough to stop it midway.
    server.setRatePerConnection(64 * 1024);
    QString resume;
    {
        StreamTransfer transfer(nullptr, &reader);
        QSignalSpy progress(&transfer, &Transfer::progress);
        transfer.begin(startOf("fm.m3u8", StreamKind::Hls));
        // The wait lasts until the resume text records a whole piece, in its "v=" form (compare
        // "v=1-5" below).
        ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.resumeText().contains("v="); }, 30000));
        transfer.cancel();
        resume = transfer.resumeText();
    }
    // After a stop, the parts folder stays so the next run can resume from it.
    EXPECT_TRUE(QFileInfo(StreamTransfer::partsFolder(target)).isDir());
    server.setRatePerConnection(0);
    const auto before = segmentRequests().size();
    StreamTransfer again(nullptr, &reader);
    EXPECT_EQ(run(again, startOf("fm.m3u8", StreamKind::Hls, resume)).toStdString(), "");
    // The initialization section and six segments in all; some came in the first run.
    const auto pieces = static_cast<std::size_t>(QDir(media->path()).entryList({"fm*"}).size() - 1);
    EXPECT_LT(segmentRequests().size() - before, pieces) << "the second run fetched everything again";
    EXPECT_NEAR(probeMedia(target).durationSeconds, kClipSeconds, 0.5);

    // A folder of that name that is not the job's own is never taken over or removed.
    QFile::remove(target);
    QDir().mkpath(StreamTransfer::partsFolder(target));
    QFile notes(StreamTransfer::partsFolder(target) + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    StreamTransfer stranger(nullptr, &reader);
    // A parts folder holding foreign files makes the run fail with "already exists", and the file
    // is left.
    EXPECT_TRUE(run(stranger, startOf("fm.m3u8", StreamKind::Hls)).contains("already exists"));
    EXPECT_TRUE(notes.exists());
    // One the job's first run left before it could tell what it held is taken up.
    notes.remove();
    StreamTransfer taker(nullptr, &reader);
    EXPECT_EQ(run(taker, startOf("fm.m3u8", StreamKind::Hls)).toStdString(), "");
}

TEST_F(StreamTransferTest, ManifestsThatCannotBeFetchedFailWithTheReason) {
    QTemporaryDir bad;
    auto write = [&](const char *name, const QByteArray &text) {
        QFile f(bad.path() + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    };
    write("page.m3u8", "<html><body>not a playlist</body></html>");
    write("sample.m3u8",
          "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:2,\n"
          "a.ts\n#EXT-X-ENDLIST\n");
    write("drm.mpd", R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT4S">
 <Period><AdaptationSet mimeType="video/mp4">
  <ContentProtection schemeIdUri="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"/>
  <SegmentTemplate media="v$Number$.m4s" initialization="vi.m4s" duration="2" startNumber="1"/>
  <Representation id="v" bandwidth="100000" width="160" height="120" codecs="avc1.42c00d"/>
 </AdaptationSet></Period></MPD>)");
    write("scheme.m3u8",
          "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n");
    write("nokey.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"/status/403\"\n"
                        "#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n");
    // The segment exists, so nokey.m3u8 can fail only at its key.
    write("a.ts", QByteArray(1000, 'x'));
    server.setFileRoot(QFile::encodeName(bad.path()).toStdString());
    struct Case {
        const char *manifest;
        StreamKind kind;
        const char *reason;
    };
    for (const Case &c :
         {Case{"page.m3u8", StreamKind::Hls, "is not a stream manifest"},
          Case{"sample.m3u8", StreamKind::Hls, "encrypted with a method this program cannot open"},
          Case{"drm.mpd", StreamKind::Dash, "encrypted with a method this program cannot open"},
          Case{"scheme.m3u8", StreamKind::Hls, "http"}, Case{"nokey.m3u8", StreamKind::Hls, "key"},
          Case{"gone.m3u8", StreamKind::Hls, "404"}}) {
        SCOPED_TRACE(c.manifest);
        StreamTransfer transfer(nullptr, &reader);
        const QString reason = run(transfer, startOf(c.manifest, c.kind, {}));
        EXPECT_TRUE(reason.contains(c.reason, Qt::CaseInsensitive)) << reason.toStdString();
        EXPECT_FALSE(QFile::exists(target));
        // Clearing any leftover parts folder keeps the next case from failing with "already
        // exists".
        StreamTransfer::removeParts(target);
    }
}

TEST_F(StreamTransferTest, ALiveStreamIsRecordedFromItsStartUntilStopOrItsEnd) {
    // A playlist that grows by a segment a second, as a live one does.
    QTemporaryDir live;
    // Sorting by name gives ts0 to ts5 in order, since the names have only one digit.
    const QStringList segments = QDir(media->path()).entryList({"ts*.ts"}, QDir::Files, QDir::Name);
    ASSERT_GE(segments.size(), 6);
    for (const QString &name : segments) {
        QFile::copy(media->path() + "/" + name, live.path() + "/" + name);
    }
    // The playlist is written to a .new file and renamed, so the server never serves a
    // half-written one. QFile::rename does not overwrite, hence the remove first.
    auto publish = [&](int count, bool ended) {
        QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < count; ++i) {
            text += "#EXTINF:1.000000,\nts" + QByteArray::number(i) + ".ts\n";
        }
        text += ended ? "#EXT-X-ENDLIST\n" : "";
        QFile f(live.path() + "/live.m3u8.new");
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        QFile::remove(live.path() + "/live.m3u8");
        QFile::rename(live.path() + "/live.m3u8.new", live.path() + "/live.m3u8");
    };
    server.setFileRoot(QFile::encodeName(live.path()).toStdString());
    StreamSpec spec;
    spec.manifest = QUrl(url("live.m3u8"));
    spec.live = true;
    // No resume text, so each recording starts from what the playlist shows at begin().
    const TransferStart start{spec.manifest.toString(), target, false, {}, {}, 4, spec.toText()};

    // Stop: the recording starts three segments before the edge (ts1) and ends with the last
    // segment published (ts5).
    publish(4, false);
    {
        StreamTransfer transfer(nullptr, &reader);
        QSignalSpy finished(&transfer, &Transfer::finished);
        QSignalSpy failed(&transfer, &Transfer::failed);
        transfer.begin(start);
        // Two more segments appear one second apart, ending with six published (ts0 to ts5).
        for (int count = 5; count <= 6; ++count) {
            QTest::qWait(1000);
            publish(count, false);
        }
        // "v=1-5" means ts1 to ts5 are held. That is every segment from the starting point to the
        // last one published.
        ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.resumeText() == "v=1-5"; }, 10000))
            << transfer.resumeText().toStdString();
        // For a live stream, Stop finishes the file rather than abandoning it. Without ENDLIST,
        // nothing finishes on its own.
        EXPECT_TRUE(transfer.stopFinishes());
        EXPECT_TRUE(finished.isEmpty());
        transfer.finishNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 30000));
        ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
        const Probe p = probeMedia(target);
        // Five 1 s segments (ts1 to ts5) give about 5 s.
        EXPECT_NEAR(p.durationSeconds, 5, 0.5);
        EXPECT_TRUE(p.video);
    }

    // The stream ends while it is recorded: the file is finished without a Stop (ts3 to ts5).
    QFile::remove(target);
    StreamTransfer transfer(nullptr, &reader);
    QSignalSpy failed(&transfer, &Transfer::failed);
    QSignalSpy finished(&transfer, &Transfer::finished);
    // The playlist still holds six unended segments from the first part. Three back from that edge
    // is ts3, so the recording starts there.
    transfer.begin(start);
    QTest::qWait(500);
    // ENDLIST arrives with no new segments, so the recording ends after ts5.
    publish(6, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 30000));
    ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
    // Three segments, ts3 to ts5, give about 3 s.
    EXPECT_NEAR(probeMedia(target).durationSeconds, 3, 0.5);
}

} // namespace
