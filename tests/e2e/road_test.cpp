// The road of one detection, end to end, in Chromium and in Firefox ESR: the browser, headless with
// the extension installed, opens a page of the monitored site that starts a session (a cookie) and
// plays a video that the site serves only within that session, to requests from that page; the
// program, run from a copy of its folder, offers the video with its size; the offer is accepted
// with a format, and the job row goes through its states to a finished, playable file. The
// session's cookie went with the program's requests and is in none of the files the program wrote.
//
// The same road for a stream (Chromium): the page's own player script plays an HLS stream of fMP4
// segments through MediaSource, fetching its playlist and segments again and again; the program
// offers the stream once, and the job fetches and joins it into one playable file.
#include "BrowserRun.h"
#include "TestHttpServer.h"
#include "support/ProgramFolder.h"
#include "support/TestFiles.h"

#include "core/jobs/StreamTransfer.h"
#include "core/settings/Naming.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace {

// A 4 s clip with picture and sound, large enough for the size gate (above 597330 bytes) and for a
// few progress steps.
bool makeClip(const QString &file) {
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                        QStringLiteral("error"),
                                        QStringLiteral("-y"),
                                        QStringLiteral("-f"),
                                        QStringLiteral("lavfi"),
                                        QStringLiteral("-i"),
                                        QStringLiteral("testsrc=size=320x240:rate=25"),
                                        QStringLiteral("-f"),
                                        QStringLiteral("lavfi"),
                                        QStringLiteral("-i"),
                                        QStringLiteral("sine=frequency=440:sample_rate=44100"),
                                        QStringLiteral("-t"),
                                        QStringLiteral("4"),
                                        QStringLiteral("-c:v"),
                                        QStringLiteral("mpeg4"),
                                        QStringLiteral("-b:v"),
                                        QStringLiteral("6M"),
                                        QStringLiteral("-minrate"),
                                        QStringLiteral("6M"),
                                        QStringLiteral("-maxrate"),
                                        QStringLiteral("6M"),
                                        QStringLiteral("-bufsize"),
                                        QStringLiteral("2M"),
                                        QStringLiteral("-c:a"),
                                        QStringLiteral("aac"),
                                        QStringLiteral("-shortest"),
                                        file});
    return ff.waitForFinished(60000) && ff.exitCode() == 0 && QFileInfo(file).size() > 1000000;
}

// The page plays the clip a moment after it has loaded and again every few seconds with a new
// query, so the extension sees one of them however long its background takes to start. The site
// serves the clip to the page's session only.
bool writePage(const QString &file) {
    QFile page(file);
    return page.open(QIODevice::WriteOnly) && page.write(playingPage({}, "/session/quillo-clip.mp4")) > 0;
}

QString findFile(const QString &under, const QString &name) {
    QDirIterator it(under, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// A 16 s stream with picture and sound as FFmpeg's HLS muxer cuts it for the web: an fMP4 media
// playlist (quillo-stream.m3u8) of 2 s segments (quillo-000.m4s ...) after an initialization section
// (quillo-init.mp4). Long enough for the advertising filter's 10 s.
bool makeHlsStream(const QString &folder) {
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"),
                                        QStringLiteral("-v"),
                                        QStringLiteral("error"),
                                        QStringLiteral("-y"),
                                        QStringLiteral("-f"),
                                        QStringLiteral("lavfi"),
                                        QStringLiteral("-i"),
                                        QStringLiteral("testsrc2=size=320x240:rate=25"),
                                        QStringLiteral("-f"),
                                        QStringLiteral("lavfi"),
                                        QStringLiteral("-i"),
                                        QStringLiteral("sine=frequency=440:sample_rate=44100"),
                                        QStringLiteral("-t"),
                                        QStringLiteral("16"),
                                        QStringLiteral("-c:v"),
                                        QStringLiteral("libx264"),
                                        QStringLiteral("-preset"),
                                        QStringLiteral("veryfast"),
                                        QStringLiteral("-b:v"),
                                        QStringLiteral("800k"),
                                        QStringLiteral("-g"),
                                        QStringLiteral("50"),
                                        QStringLiteral("-keyint_min"),
                                        QStringLiteral("50"),
                                        QStringLiteral("-sc_threshold"),
                                        QStringLiteral("0"),
                                        QStringLiteral("-pix_fmt"),
                                        QStringLiteral("yuv420p"),
                                        QStringLiteral("-c:a"),
                                        QStringLiteral("aac"),
                                        QStringLiteral("-f"),
                                        QStringLiteral("hls"),
                                        QStringLiteral("-hls_segment_type"),
                                        QStringLiteral("fmp4"),
                                        QStringLiteral("-hls_time"),
                                        QStringLiteral("2"),
                                        QStringLiteral("-hls_playlist_type"),
                                        QStringLiteral("vod"),
                                        QStringLiteral("-hls_fmp4_init_filename"),
                                        QStringLiteral("quillo-init.mp4"),
                                        QStringLiteral("-hls_segment_filename"),
                                        folder + QStringLiteral("/quillo-%03d.m4s"),
                                        folder + QStringLiteral("/quillo-stream.m3u8")});
    return ff.waitForFinished(120000) && ff.exitCode() == 0;
}

// The EXTINF durations of a media playlist summed, and its last segment's URI.
std::pair<double, QString> playlistLengthAndEnd(const QString &file) {
    QFile playlist(file);
    double seconds = 0;
    QString last;
    if (!playlist.open(QIODevice::ReadOnly)) {
        return {seconds, last};
    }
    for (const QByteArray &raw : playlist.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("#EXTINF:"))) {
            seconds += line.mid(8).section(QLatin1Char(','), 0, 0).toDouble();
        } else if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            last = line;
        }
    }
    return {seconds, last};
}

// How many times the browser (not the program) fetched path from site: Chromium marks its own
// fetches with Sec-Fetch headers, which a download manager does not send.
int browserFetches(const TestHttpServer &site, const std::string &path) {
    int count = 0;
    for (const TestHttpServer::Request &r : site.requests()) {
        std::string headers = r.headers;
        std::transform(headers.begin(), headers.end(), headers.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        count += r.path == path && headers.find("\nsec-fetch-mode:") != std::string::npos ? 1 : 0;
    }
    return count;
}

// One job row as the program reports it: the texts each column took, in order.
struct RowHistory {
    QStringList name, size, completed, status;
};

// The files under folder, hidden ones included, whose bytes hold text.
QStringList filesHolding(const QString &folder, const QByteArray &text) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
            found << file.fileName();
        }
    }
    return found;
}

RowHistory historyOf(const QString &err, const QString &key) {
    RowHistory h;
    static const QRegularExpression line(
        QStringLiteral("^Job\\[([^\\]]*)\\] (Name|Size|Completed|Status)=(.*)$"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(err); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) != key) {
            continue;
        }
        const QString column = m.captured(2);
        QStringList &texts = column == QLatin1String("Name")        ? h.name
                             : column == QLatin1String("Size")      ? h.size
                             : column == QLatin1String("Completed") ? h.completed
                                                                    : h.status;
        texts << m.captured(3);
    }
    return h;
}

// The lines the program writes about offers and about job rows.
const QRegularExpression offerLine(QStringLiteral("Offer\\[File Size:([^\\]]*)\\] (\\S+)"));
const QRegularExpression jobLine(QStringLiteral("Job\\[([^\\]]*)\\] "));

bool anyStartsWith(const QStringList &texts, const char *prefix) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString &t) { return t.startsWith(QLatin1String(prefix)); });
}

// The program run from its own folder, its finds and its rows reported, the offers answered with
// format, then a browser that plays page. Temporary files go under the run's home too, where the
// search for the cookie looks.
void startProgramAndPlay(ProgramFolder &pf, quint16 capturePort, const QString &format, BrowserKind kind,
                         const QString &page, std::optional<Child> &program,
                         std::optional<Browser> &browser) {
    ASSERT_TRUE(pf.isValid());
    ASSERT_TRUE(QDir().mkpath(pf.home() + QStringLiteral("/tmp")));
    QProcessEnvironment env = pf.environment();
    env.insert(QStringLiteral("TMPDIR"), pf.home() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("VIDTRAWL_CAPTURE_PORT"), QString::number(capturePort));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_OFFERS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_JOBS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VIDTRAWL_ANSWER_OFFERS"), format);
    program.emplace(pf.executable(), QStringList{}, env);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(capturePort); }, 20000))
        << program->err().toStdString();
    browser.emplace(capturePort, kind);
    ASSERT_TRUE(browser->start()) << browser->error().toStdString() << "\n" << browser->err().toStdString();
    ASSERT_TRUE(browser->open(page)) << browser->error().toStdString() << "\n"
                                     << browser->err().toStdString();
}

// Waits for the first job the program reports to end, which must be "Finished! " after
// "Connectting..." and "Downloading (...)"; its key and its row's history come back.
void waitForFinishedJob(Child &program, QString *key, RowHistory *row) {
    QRegularExpressionMatch job;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (job = jobLine.match(program.err())).hasMatch(); }, 10000))
        << program.err().toStdString();
    *key = job.captured(1);
    const auto ended = [&] {
        const QStringList s = historyOf(program.err(), *key).status;
        return !s.isEmpty() &&
               (s.last() == QLatin1String("Finished! ") || s.last() == QLatin1String("Failed!"));
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, 120000)) << program.err().toStdString();
    *row = historyOf(program.err(), *key);
    ASSERT_EQ(row->status.last(), QStringLiteral("Finished! ")) << program.err().toStdString();
    EXPECT_EQ(row->status.first(), QStringLiteral("Connectting..."));
    EXPECT_TRUE(anyStartsWith(row->status, "Downloading ("))
        << row->status.join(QLatin1Char('|')).toStdString();
}

struct RoadCase {
    const char *label;
    BrowserKind browser;
    const char *package; // the Debian package of the browser
    const char *format;  // the answer: the first format entry that starts with it is chosen
    bool converts;
};

class Road : public ::testing::TestWithParam<RoadCase> {};

TEST_P(Road, SessionPagePlayedOfferedDownloadedFinishedAndNotKept) {
    const RoadCase &c = GetParam();
    if (Browser::program(c.browser).isEmpty()) {
        GTEST_SKIP() << c.package << " is not installed (Debian: apt-get install " << c.package
                     << ", which scripts/setup.sh does); the browser run cannot take place here";
    }
    QString network;
    ASSERT_TRUE(loopbackOnlyNetwork(&network)) << network.toStdString();
    std::cout << "[ network  ] " << network.toStdString() << std::endl;
    const quint16 capturePort = freePort();
    ASSERT_NE(capturePort, 0);
    QTemporaryDir siteFolder;
    const QString clip = siteFolder.filePath(QStringLiteral("quillo-clip.mp4"));
    ASSERT_TRUE(makeClip(clip));
    ASSERT_TRUE(writePage(siteFolder.filePath(QStringLiteral("quillo-watch.html"))));
    TestHttpServer site;
    site.setFileRoot(siteFolder.path().toStdString());
    site.setFilePace(200000, 60); // about a second for the clip: the row shows the transfer
    ASSERT_TRUE(site.start());

    ProgramFolder pf;
    std::optional<Child> running;
    std::optional<Browser> browser;
    ASSERT_NO_FATAL_FAILURE(startProgramAndPlay(pf, capturePort, QString::fromLatin1(c.format), c.browser,
                                                QString::fromStdString(site.url("/cookie/quillo-watch.html")),
                                                running, browser));
    Child &program = *running;

    // The first offer, and the job it became.
    QRegularExpressionMatch offer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (offer = offerLine.match(program.err())).hasMatch(); }, 60000))
        << program.err().toStdString() << "\nbrowser:\n"
        << browser->err().toStdString();
    browser.reset(); // no more plays, so no more offers
    EXPECT_TRUE(offer.captured(2).startsWith(QString::fromStdString(site.url("/session/quillo-clip.mp4?"))))
        << offer.captured(0).toStdString();
    EXPECT_EQ(offer.captured(1), Naming::SizeText(static_cast<double>(QFileInfo(clip).size())));
    QString key;
    RowHistory row;
    ASSERT_NO_FATAL_FAILURE(waitForFinishedJob(program, &key, &row));
    EXPECT_EQ(anyStartsWith(row.status, "Converting ("), c.converts)
        << row.status.join(QLatin1Char('|')).toStdString();
    ASSERT_FALSE(row.name.isEmpty());
    ASSERT_FALSE(row.size.isEmpty());
    ASSERT_FALSE(row.completed.isEmpty());

    const QString output = findFile(pf.home(), row.name.last());
    ASSERT_FALSE(output.isEmpty()) << "no " << row.name.last().toStdString() << " under "
                                   << pf.home().toStdString();
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral(".part")));
    const QString outputSize = Naming::SizeText(static_cast<double>(QFileInfo(output).size()));
    EXPECT_EQ(row.completed.last(), outputSize);
    if (c.converts) {
        EXPECT_TRUE(row.name.last().endsWith(QLatin1String(".avi"))) << row.name.last().toStdString();
        EXPECT_EQ(probeFormat(output), QStringLiteral("avi"));
        EXPECT_EQ(row.size.last(), outputSize);
    } else {
        QFile served(clip);
        QFile got(output);
        ASSERT_TRUE(served.open(QIODevice::ReadOnly) && got.open(QIODevice::ReadOnly));
        EXPECT_TRUE(served.readAll() == got.readAll());
        EXPECT_EQ(row.size.last(), offer.captured(1));
        EXPECT_FALSE(probeFormat(output).isEmpty());
    }
    EXPECT_EQ(program.process().state(), QProcess::Running);

    // Ended as a user ends it, so whatever it writes on its way out is written too.
    running.reset();
    const QStringList holding = filesHolding(pf.path(), QByteArray::fromStdString(site.sessionCookie()));
    EXPECT_TRUE(holding.isEmpty()) << "the session's cookie is in "
                                   << holding.join(QStringLiteral(", ")).toStdString();
    // The search reads what the program kept: the job store holds the job's URL.
    EXPECT_FALSE(filesHolding(pf.home(), offer.captured(2).toUtf8()).isEmpty());
}

const RoadCase kRoads[] = {
    {"ChromiumConverted", BrowserKind::Chromium, "chromium", "AVI - DivX Video Standard (*.avi)", true},
    {"ChromiumOriginal", BrowserKind::Chromium, "chromium", "Original Format(No Conversion)", false},
    {"FirefoxOriginal", BrowserKind::Firefox, "firefox-esr", "Original Format(No Conversion)", false},
};

INSTANTIATE_TEST_SUITE_P(E2e, Road, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<RoadCase> &p) { return p.param.label; });

// The stream road: the page's player fetches the playlist and every segment with fetch() on each
// play, within the site's session; the program offers the stream once, under its playlist's URL,
// however often the page plays it and whatever the segments are, and the job ends with one file
// of the stream's length with a picture.
TEST(RoadStream, ChromiumPlayerStreamOfferedOnceFetchedJoinedAndNotKept) {
    if (Browser::program(BrowserKind::Chromium).isEmpty()) {
        GTEST_SKIP() << "chromium is not installed (Debian: apt-get install chromium, which scripts/setup.sh "
                        "does); the browser run cannot take place here";
    }
    QString network;
    ASSERT_TRUE(loopbackOnlyNetwork(&network)) << network.toStdString();
    std::cout << "[ network  ] " << network.toStdString() << std::endl;
    const quint16 capturePort = freePort();
    ASSERT_NE(capturePort, 0);
    QTemporaryDir siteFolder;
    ASSERT_TRUE(makeHlsStream(siteFolder.path()));
    const auto [streamSeconds, lastSegment] =
        playlistLengthAndEnd(siteFolder.filePath(QStringLiteral("quillo-stream.m3u8")));
    ASSERT_GT(streamSeconds, 10);
    ASSERT_FALSE(lastSegment.isEmpty());
    const QString player = QStringLiteral(VIDTRAWL_SOURCE_DIR "/tests/e2e/player/");
    ASSERT_TRUE(QFile::copy(player + QStringLiteral("hls_player.js"),
                            siteFolder.filePath(QStringLiteral("hls_player.js"))));
    ASSERT_TRUE(QFile::copy(player + QStringLiteral("hls_page.html"),
                            siteFolder.filePath(QStringLiteral("quillo-stream.html"))));
    TestHttpServer site;
    site.setFileRoot(siteFolder.path().toStdString());
    // A segment takes about half a second on each connection: the row shows the transfer.
    site.setFilePace(16384, 50);
    ASSERT_TRUE(site.start());
    const QString manifestUrl = QString::fromStdString(site.url("/session/quillo-stream.m3u8"));
    const std::string lastSegmentPath = "/session/" + lastSegment.toStdString();

    ProgramFolder pf;
    std::optional<Child> running;
    std::optional<Browser> browser;
    ASSERT_NO_FATAL_FAILURE(startProgramAndPlay(
        pf, capturePort, QStringLiteral("Original Format(No Conversion)"), BrowserKind::Chromium,
        QString::fromStdString(site.url("/cookie/quillo-stream.html")), running, browser));
    Child &program = *running;

    QRegularExpressionMatch offer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (offer = offerLine.match(program.err())).hasMatch(); }, 60000))
        << program.err().toStdString() << "\nbrowser:\n"
        << browser->err().toStdString();
    std::cout << "[ offer    ] " << offer.captured(0).toStdString() << std::endl;
    EXPECT_EQ(offer.captured(2), manifestUrl) << offer.captured(0).toStdString();
    // Two more whole plays after the offer: the playlist and every segment fetched again, seen by
    // the extension and passed to the program, which must not offer any of it a second time.
    const int playsAtOffer = browserFetches(site, lastSegmentPath);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browserFetches(site, lastSegmentPath) >= playsAtOffer + 2; }, 60000))
        << "the page's player did not play the stream again; browser:\n"
        << browser->err().toStdString();
    browser.reset();

    QString key;
    RowHistory row;
    ASSERT_NO_FATAL_FAILURE(waitForFinishedJob(program, &key, &row));

    // Offered once: neither the playlist fetched again nor a segment made a dialog of its own.
    QStringList offers;
    for (auto it = offerLine.globalMatch(program.err()); it.hasNext();) {
        offers << it.next().captured(0);
    }
    EXPECT_EQ(offers.size(), 1) << offers.join(QLatin1Char('\n')).toStdString();
    QStringList keys;
    for (auto it = jobLine.globalMatch(program.err()); it.hasNext();) {
        const QString k = it.next().captured(1);
        if (!keys.contains(k)) {
            keys << k;
        }
    }
    EXPECT_EQ(keys.join(QLatin1Char(' ')).toStdString(), key.toStdString());

    ASSERT_FALSE(row.name.isEmpty());
    ASSERT_FALSE(row.completed.isEmpty());
    EXPECT_TRUE(row.name.last().endsWith(QLatin1String(".mp4"))) << row.name.last().toStdString();
    const QString output = findFile(pf.home(), row.name.last());
    ASSERT_FALSE(output.isEmpty()) << "no " << row.name.last().toStdString() << " under "
                                   << pf.home().toStdString();
    EXPECT_EQ(row.completed.last(), Naming::SizeText(static_cast<double>(QFileInfo(output).size())));
    const Probe probe = probeMedia(output);
    EXPECT_NEAR(probe.durationSeconds, streamSeconds, 1.0) << output.toStdString();
    EXPECT_TRUE(probe.video) << output.toStdString() << " has no video stream";
    EXPECT_TRUE(probe.audio) << output.toStdString() << " has no audio stream";
    EXPECT_FALSE(QFileInfo::exists(StreamTransfer::partsFolder(output)))
        << "the segments are still in " << StreamTransfer::partsFolder(output).toStdString();
    EXPECT_EQ(program.process().state(), QProcess::Running);

    running.reset();
    const QStringList holding = filesHolding(pf.path(), QByteArray::fromStdString(site.sessionCookie()));
    EXPECT_TRUE(holding.isEmpty()) << "the session's cookie is in "
                                   << holding.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(filesHolding(pf.home(), manifestUrl.toUtf8()).isEmpty());
}

} // namespace
