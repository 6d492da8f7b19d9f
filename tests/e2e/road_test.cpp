// The road of one detection, end to end, in Chromium and in Firefox ESR: the browser, headless with
// the extension installed, opens a page of the monitored site that starts a session (a cookie) and
// plays a video that the site serves only within that session, to requests from that page; the
// program, run from a copy of its folder, offers the video with its size; the offer is accepted
// with a format, and the job row goes through its states to a finished, playable file. The
// session's cookie went with the program's requests and is in none of the files the program wrote.
#include "BrowserRun.h"
#include "TestHttpServer.h"
#include "support/ProgramFolder.h"
#include "support/TestFiles.h"

#include "core/settings/Naming.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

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
    ASSERT_TRUE(pf.isValid());
    // Its temporary files too lie where the search for the cookie looks.
    ASSERT_TRUE(QDir().mkpath(pf.home() + QStringLiteral("/tmp")));
    QProcessEnvironment env = pf.environment();
    env.insert(QStringLiteral("TMPDIR"), pf.home() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("VIDTRAWL_CAPTURE_PORT"), QString::number(capturePort));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_OFFERS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_JOBS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VIDTRAWL_ANSWER_OFFERS"), QString::fromLatin1(c.format));
    std::optional<Child> running(std::in_place, pf.executable(), QStringList{}, env);
    Child &program = *running;
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(capturePort); }, 20000))
        << program.err().toStdString();

    std::optional<Browser> browser(std::in_place, capturePort, c.browser);
    ASSERT_TRUE(browser->start()) << browser->error().toStdString() << "\n" << browser->err().toStdString();
    ASSERT_TRUE(browser->open(QString::fromStdString(site.url("/cookie/quillo-watch.html"))))
        << browser->error().toStdString() << "\n"
        << browser->err().toStdString();

    // The first offer, and the job it became.
    static const QRegularExpression offerLine(QStringLiteral("Offer\\[File Size:([^\\]]*)\\] (\\S+)"));
    static const QRegularExpression jobLine(QStringLiteral("Job\\[([^\\]]*)\\] "));
    QRegularExpressionMatch offer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (offer = offerLine.match(program.err())).hasMatch(); }, 60000))
        << program.err().toStdString() << "\nbrowser:\n"
        << browser->err().toStdString();
    browser.reset(); // no more plays, so no more offers
    EXPECT_TRUE(offer.captured(2).startsWith(QString::fromStdString(site.url("/session/quillo-clip.mp4?"))))
        << offer.captured(0).toStdString();
    EXPECT_EQ(offer.captured(1), Naming::SizeText(static_cast<double>(QFileInfo(clip).size())));
    QRegularExpressionMatch job;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (job = jobLine.match(program.err())).hasMatch(); }, 10000))
        << program.err().toStdString();
    const QString key = job.captured(1);

    const auto ended = [&] {
        const QStringList s = historyOf(program.err(), key).status;
        return !s.isEmpty() &&
               (s.last() == QLatin1String("Finished! ") || s.last() == QLatin1String("Failed!"));
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, 120000)) << program.err().toStdString();
    const RowHistory row = historyOf(program.err(), key);
    ASSERT_EQ(row.status.last(), QStringLiteral("Finished! ")) << program.err().toStdString();
    EXPECT_EQ(row.status.first(), QStringLiteral("Connectting..."));
    const auto any = [](const QStringList &texts, const char *prefix) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const QString &t) { return t.startsWith(QLatin1String(prefix)); });
    };
    EXPECT_TRUE(any(row.status, "Downloading (")) << row.status.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(any(row.status, "Converting ("), c.converts) << row.status.join(QLatin1Char('|')).toStdString();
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

} // namespace
