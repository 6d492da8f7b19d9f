// Streams in captured traffic: each manifest is read from the test server with the browser's
// headers and offered once in a "Creat New Download" dialog, however often the player fetches it
// and its segments; no piece of a stream is ever offered on its own.
#include "TestHttpServer.h"
#include "core/detect/SizeGate.h"
#include "core/detect/SnifferVC.h"
#include "core/detect/StreamWatch.h"
#include "core/detect/TrafficAnalysis.h"
#include "core/detect/frmMessage.h"
#include "core/transfer/DownloaderIII.h"
#include "support/MainWindowFixture.h"
#include "support/MessageBoxSpy.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An HLS media playlist of count segments of seconds each, named prefix0.ts, prefix1.ts, ...
std::string mediaPlaylist(int count, int seconds, const std::string &prefix, bool ended = true) {
    // Each segment is one EXTINF of seconds, so the playlist lasts count*seconds. For example,
    // mediaPlaylist(3, 10, "seg") lists seg0.ts to seg2.ts for 30 seconds. With ended false there
    // is no ENDLIST, which live.m3u8 uses to be offered as Live.
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(seconds) +
                       "\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < count; ++i) {
        text += "#EXTINF:" + std::to_string(seconds) + ".0,\n" + prefix + std::to_string(i) + ".ts\n";
    }
    return ended ? text + "#EXT-X-ENDLIST\n" : text;
}

// A static one-minute manifest with a video set at 2400000 bit/s and an audio set at 128000 bit/s.
// protection is inserted into both sets, so a ContentProtection element marks every track.
std::string dashManifest(const std::string &protection) {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "mediaPresentationDuration=\"PT1M\"><Period>"
           "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.64001f\">" +
           protection +
           "<SegmentTemplate timescale=\"1\" duration=\"4\" initialization=\"$RepresentationID$_init.mp4\" "
           "media=\"$RepresentationID$_$Number$.m4s\"/>"
           "<Representation id=\"v\" bandwidth=\"2400000\" width=\"1280\" height=\"720\"/></AdaptationSet>"
           "<AdaptationSet mimeType=\"audio/mp4\" codecs=\"mp4a.40.2\">" +
           protection +
           "<SegmentTemplate timescale=\"1\" duration=\"4\" initialization=\"$RepresentationID$_init.mp4\" "
           "media=\"$RepresentationID$_$Number$.m4s\"/>"
           "<Representation id=\"a\" bandwidth=\"128000\"/></AdaptationSet></Period></MPD>\n";
}

// What the server's folder holds: hand-written manifests as players meet them.
std::map<std::string, std::string> serverFiles() {
    // media.m3u8 and playlist share this text, so recognising the manifest by path or by content
    // type gives the same stream and size.
    const std::string media = mediaPlaylist(3, 10, "seg");
    return {
        {"master.m3u8", "#EXTM3U\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nv360.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=1280x720\nv720.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\na.m3u8\n"},
        {"v720.m3u8", mediaPlaylist(12, 10, "v720_")},
        {"v360.m3u8", mediaPlaylist(12, 10, "v360_")},
        {"a.m3u8", mediaPlaylist(12, 10, "a_")},
        // No bit rate stated: the first segment's size gives it.
        {"media.m3u8", media},
        {"seg0.ts", std::string(100000, 'G')},
        {"playlist", media},
        {"live.m3u8", mediaPlaylist(3, 6, "live", false)},
        {"ad.m3u8", mediaPlaylist(2, 2, "ad")},
        {"page.m3u8", "<html><body>Nothing to play here</body></html>\n"},
        {"dash.mpd", dashManifest("")},
        {"manifest", dashManifest("")},
        {"drm.mpd",
         dashManifest("<ContentProtection schemeIdUri=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"/>")},
    };
}

struct Offer {
    std::string path; // as the dialog's URL ends
    std::string size; // its "File Size:" label
};

struct Case {
    const char *name;
    // What the browser fetches, in order: "GET <path>" request heads, or "<content type> <path>"
    // response heads. The whole list is captured twice.
    std::vector<std::string> heads;
    std::vector<Offer> offers;
};

// gtest prints a parameter with this in failure output, so only the case name is shown instead of
// the vectors.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class StreamDetection : public ::testing::TestWithParam<Case> {
protected:
    // Writes every server file into the temporary folder, starts the server on it and loads the
    // main window. It then turns the advertising filter on with 10 seconds, which a stream must
    // exceed, so ad.m3u8's 2x2 seconds falls under it.
    void SetUp() override {
        for (const auto &[name, text] : serverFiles()) {
            QFile f(files.filePath(QString::fromStdString(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text.data(), static_cast<qint64>(text.size()));
        }
        server.setFileRoot(files.path().toStdString());
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(fx.load());
        fx.options->get()->Check_adfilter->setChecked(true);
        fx.options->get()->txtFileSize->setText(QStringLiteral("10"));
    }

    // Splits the head at its first space. The word before is GET or a content type, and the rest
    // is a path resolved against the server. A GET becomes a request carrying the page's Referer.
    // Anything else becomes a 200 response with that Content-Type, and its X-Vidtrawl-Request-URL
    // header carries the full URL.
    void capture(const std::string &head) {
        const auto space = head.find(' ');
        const std::string what = head.substr(0, space);
        const QUrl u(QString::fromStdString(server.url(head.substr(space + 1))));
        // Keeps path and query, for example "/file/master.m3u8?t=1", so the query reaches the
        // captured text.
        const QString path = u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        QString text;
        if (what == "GET") {
            text = QStringLiteral(
                       "GET %1 HTTP/1.1\r\nHost: %2:%3\r\nReferer: http://www.quillo.com/watch\r\n\r\n")
                       .arg(path, u.host())
                       .arg(u.port());
        } else {
            text = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: %1\r\nAccess-Control-Allow-Origin: "
                                  "http://www.quillo.com\r\nX-Vidtrawl-Request-URL: %2\r\n\r\n")
                       .arg(QString::fromStdString(what), u.toString());
        }
        fx.detection->Sniffer1->mfrmMessage()->setMessageText(text);
    }

    // Until every manifest captured so far has been read and judged.
    bool settle() {
        // reading() counts manifests still being fetched and judged; zero means every one captured
        // so far is done. It returns false after 20 s, which fails the round.
        return QTest::qWaitFor([&] { return fx.detection->Streams->reading() == 0; }, 20000);
    }

    QTemporaryDir files;
    TestHttpServer server;
    MessageBoxSpy boxes;
    // Pieces of streams are among the watched types: only the stream rules keep them from offers.
    MainWindowFixture fx{QStringLiteral(".flv;.mp4;.mp3;.ts;.m4s;.aac;")};
};

// The heads run twice, so a second capture of each manifest must not produce a second dialog.
// Every dialog afterwards must hold a stream, and their URL paths with size labels must match the
// expected list in order.
TEST_P(StreamDetection, OffersEachStreamOnceAndNoneOfItsPieces) {
    const Case &c = GetParam();
    for (int round = 0; round < 2; ++round) {
        for (const std::string &head : c.heads) {
            capture(head);
        }
        ASSERT_TRUE(settle()) << "round " << round;
    }
    std::vector<std::string> offered;
    // Each frmDownload child of the main window is one offer.
    for (const frmDownload *d : fx.main->findChildren<frmDownload *>()) {
        EXPECT_TRUE(d->Stream().has_value());
        offered.push_back(
            QUrl(d->lblURL->text()).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString() + " " +
            d->lblFileSize->text().toStdString());
    }
    std::vector<std::string> expected;
    for (const Offer &o : c.offers) {
        expected.push_back(o.path + " " + o.size);
    }
    EXPECT_EQ(offered, expected);
    // Nothing went to the size probes that offer files.
    for (const DownloaderIII *probe : fx.detection->DownloaderIII1) {
        EXPECT_TRUE(probe->URL().isEmpty()) << probe->URL().toStdString();
    }
    // Every read went with the browser's session.
    const std::vector<TestHttpServer::Request> requests = server.requests();
    for (const TestHttpServer::Request &r : requests) {
        // Every fetch carries the Referer from the captured request, so manifests are read with
        // the browser's headers.
        EXPECT_NE(r.headers.find("Referer: http://www.quillo.com/watch\r\n"), std::string::npos) << r.target;
    }
    // For cases that offer something, the manifest was actually fetched, so the size came from
    // reading it.
    if (!c.offers.empty()) {
        EXPECT_FALSE(requests.empty());
    }
}

// Sizes are bytes over 1048576. media.m3u8 has three 10 s segments with a 100000-byte first one:
// 300000 bytes, about 0.29MB. The DASH size is (2400000+128000)*60/8 = 18960000 bytes, about
// 18.08MB. The master's size, 2400000*120/8 = 36000000 bytes (about 34.33MB), matches its 720p
// variant of twelve 10 s segments. A .m3u8 holding HTML, a manifest whose every set is protected,
// and segments with no manifest give no offer.
INSTANTIATE_TEST_SUITE_P(
    CapturedHeads, StreamDetection,
    ::testing::Values(
        Case{"HlsByPath",
             {"GET /file/media.m3u8", "GET /file/seg0.ts", "GET /file/seg1.ts"},
             {{"/file/media.m3u8", "File Size:~0.29MB"}}},
        Case{"DashByPath",
             {"GET /file/dash.mpd", "GET /file/v_init.mp4", "GET /file/v_1.m4s", "GET /file/a_1.m4s"},
             {{"/file/dash.mpd", "File Size:~18.08MB"}}},
        Case{"HlsByType",
             {"GET /file/playlist", "application/vnd.apple.mpegurl /file/playlist", "GET /file/seg0.ts"},
             {{"/file/playlist", "File Size:~0.29MB"}}},
        Case{"DashByTypeWithParameters",
             {"GET /file/manifest", "Application/Dash+XML;charset=utf-8 /file/manifest"},
             {{"/file/manifest", "File Size:~18.08MB"}}},
        Case{"MasterVariantsAndSegmentsFetchedOverAndOver",
             {"GET /file/master.m3u8?t=1", "GET /file/v720.m3u8", "GET /file/init.mp4", "GET /file/v720_0.ts",
              "GET /file/v360.m3u8", "GET /file/v360_1.ts", "GET /file/master.m3u8?t=2", "GET /file/a.m3u8"},
             {{"/file/master.m3u8?t=1", "File Size:~34.33MB"}}},
        Case{"ShorterThanTheAdvertisingFilter", {"GET /file/ad.m3u8", "GET /file/ad0.ts"}, {}},
        Case{"LiveOfferedAsLive",
             {"GET /file/live.m3u8", "GET /file/live0.ts", "GET /file/live.m3u8", "GET /file/live1.ts"},
             {{"/file/live.m3u8", "File Size:Live"}}},
        Case{"NotAManifest", {"GET /file/page.m3u8"}, {}},
        Case{"EncryptedForADrmSystemOnly", {"GET /file/drm.mpd"}, {}},
        Case{"SegmentsWithoutAManifest",
             {"GET /file/x.ts", "GET /file/y.m4s?range=1", "GET /file/z.AAC"},
             {}}));

// The path rules look at the extension before the query and fragment, ignoring case.
// a.M3U8?token=1#x is a manifest, and stream.mpd?x=.ts stays one despite the .ts in its query.
// s1.ts?m3u8 is a segment, while m3u8.html and clip.mp4 are neither.
TEST(StreamRecognition, ManifestsAndSegmentsByPathAndType) {
    using namespace TrafficAnalysis;
    struct Row {
        const char *url;
        bool manifest;
        bool segment;
    };
    const Row rows[] = {
        {"http://h/v/master.m3u8", true, false},
        {"http://h/v/a.M3U8?token=1#x", true, false},
        {"https://h/d/stream.mpd?x=.ts", true, false},
        {"http://h/v/m3u8.html", false, false},
        {"http://h/v/s1.ts?m3u8", false, true},
        {"http://h/v/s1.m4s", false, true},
        {"http://h/v/a.aac", false, true},
        {"http://h/v/clip.mp4", false, false},
        {"http://h/v/cuts", false, false},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(IsManifestPath(QString::fromLatin1(r.url)), r.manifest) << r.url;
        EXPECT_EQ(IsSegmentPath(QString::fromLatin1(r.url)), r.segment) << r.url;
    }
    struct Head {
        const char *text;
        bool manifest;
    };
    const Head heads[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\ncontent-type: application/x-mpegURL; charset=UTF-8\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpegurl\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: application/dash+xml\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nX-Note: application/dash+xml\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/dash+xml-patch\r\n\r\n", false},
    };
    // Only the Content-Type header's value counts, whatever the header name's case, with
    // parameters after ';' allowed. dash+xml in another header, or dash+xml-patch as the type, is
    // not a manifest.
    for (const Head &h : heads) {
        EXPECT_EQ(IsManifestType(QString::fromLatin1(h.text)), h.manifest) << h.text;
    }
}

// A live stream passes whatever the limit. With the filter on, "10" needs more than 10 s, a 29 s
// audio stream fails under "30 s", and an empty setting lets 0.5 s through. With it off, the
// setting is ignored: video passes at 3.5 s but not 3.4 s, and audio passes at 29 s but not 28 s.
TEST(StreamRecognition, AStreamIsJudgedByItsDuration) {
    struct Row {
        bool adFilter;
        const char *seconds;
        bool audioOnly;
        bool live;
        double duration;
        bool offered;
    };
    const Row rows[] = {
        {true, "10", false, false, 10.0, false},  {true, "10", false, false, 10.5, true},
        {true, "30 s", true, false, 29.0, false}, {true, "", false, false, 0.5, true},
        {true, "600", false, true, 0, true},      {false, "600", false, false, 3.4, false},
        {false, "600", false, false, 3.5, true},  {false, "600", true, false, 28.0, false},
        {false, "600", true, false, 29.0, true},
    };
    for (const Row &r : rows) {
        const double limit =
            SizeGate::StreamSecondsLimit(r.adFilter, QString::fromLatin1(r.seconds), r.audioOnly);
        EXPECT_EQ(SizeGate::AcceptsStream(r.live, r.duration, limit), r.offered)
            << r.adFilter << " " << r.seconds << " " << r.duration;
    }
}

} // namespace
