// The browser's session going with a find: kept from the captured heads, sent by the size probe and
// by the download (its restarts too), never written anywhere; and the "Monitored sites" option.
#include "TestHttpServer.h"
#include "core/detect/SessionHeaders.h"
#include "core/detect/SnifferVC.h"
#include "core/detect/frmMessage.h"
#include "core/jobs/JobText.h"
#include "support/MainWindowFixture.h"
#include "support/MessageBoxSpy.h"
#include "ui/controls/PictureButton.h"
#include "ui/forms/JobList.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace {

// First value whose name matches exactly and case-sensitively, or an empty array; fromHead writes
// names in canonical spelling, so callers pass "Cookie" or "Referer".
QByteArray valueOf(const RequestHeaders &headers, const char *name) {
    for (const auto &[n, v] : headers) {
        if (n == name) {
            return v;
        }
    }
    return {};
}

// The value of a header line in what the test server received, or "-" when it got none.
std::string received(const TestHttpServer::Request &r, const std::string &name) {
    // The leading CRLF lets the first header line match the same "\r\n" + name + ": " pattern as
    // the rest; the name is case-sensitive and exactly one space must follow the colon.
    const std::string lines = "\r\n" + r.headers;
    const auto at = lines.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "-";
    }
    // Skips the 2-byte CRLF, the name and the 2-byte ": "; if no CRLF follows, find gives npos and
    // substr takes the rest of the string.
    const auto start = at + name.size() + 4;
    return lines.substr(start, lines.find("\r\n", start) - start);
}

// The cases show that only Referer, User-Agent, Cookie, Origin and Authorization are kept, in that
// fixed order rather than the head's, with canonical names, and that several Cookie lines are
// joined with "; ".
TEST(SessionHeadersTest, KeepsOnlyTheSessionHeadersOfAHeadAndDropsUnsafeValues) {
    struct Case {
        const char *name;
        QString head;
        RequestHeaders expected;
    };
    // 9002 characters, more than one Cookie value may hold; the case expects it dropped entirely
    // rather than cut short.
    const QString big = QStringLiteral("c=") + QString(9000, QLatin1Char('x'));
    const Case cases[] = {
        {"all five, nothing else",
         QStringLiteral(
             "GET /a.flv HTTP/1.1\r\nHost: quillo.com\r\nRange: bytes=0-\r\nReferer: http://quillo.com/w\r\n"
             "User-Agent: UA/1\r\nAccept-Encoding: gzip\r\nConnection: keep-alive\r\nCookie: sid=1\r\n"
             "Origin: http://quillo.com\r\nAuthorization: Bearer t\r\n\r\n"),
         {{"Referer", "http://quillo.com/w"},
          {"User-Agent", "UA/1"},
          {"Cookie", "sid=1"},
          {"Origin", "http://quillo.com"},
          {"Authorization", "Bearer t"}}},
        {"names in any case, cookie lines joined",
         QStringLiteral("GET / HTTP/1.1\r\ncookie: a=1\r\nCOOKIE: b=2\r\nreferer:http://q/\r\n\r\n"),
         {{"Referer", "http://q/"}, {"Cookie", "a=1; b=2"}}},
        {"a line break inside a value",
         QStringLiteral("GET / HTTP/1.1\r\nCookie: a=1\nX-Evil: 1\r\nReferer: r\r\n\r\n"),
         {{"Referer", "r"}}},
        {"a NUL or a lone CR inside a value",
         QStringLiteral("GET / HTTP/1.1\r\nCookie: a=1") + QChar(0) +
             QStringLiteral("\r\nReferer: a\rb\r\n\r\n"),
         {}},
        {"an oversize cookie goes whole",
         QStringLiteral("GET / HTTP/1.1\r\nCookie: ") + big + QStringLiteral("\r\n\r\n"),
         {}},
        {"no headers", QStringLiteral("GET / HTTP/1.1\r\nHost: quillo.com\r\n\r\n"), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SessionHeaders::fromHead(c.head), c.expected) << c.name;
    }
}

TEST(SessionHeadersTest, RedirectsInheritTheirRequestsHeadersAndTheStoreIsBounded) {
    SessionHeaders s;
    std::int64_t now = 0;
    // The store reads time only through this clock, so moving now is enough to age every entry.
    s.setClock([&] { return now; });
    // Two requests to the same host, the second one later, so the redirect cases can tell "the
    // named request" from "the latest request to the host".
    s.rememberRequest(QStringLiteral("http://quillo.com/watch"),
                      u"GET /watch HTTP/1.1\r\nHost: quillo.com\r\nCookie: sid=1\r\n\r\n");
    s.rememberRequest(QStringLiteral("http://quillo.com/other"),
                      u"GET /other HTTP/1.1\r\nHost: quillo.com\r\nCookie: sid=2\r\n\r\n");
    // Named by the response: that request's headers, though another request came later.
    s.rememberRedirect(QStringLiteral("http://cdn.example/a.flv"), QStringLiteral("http://quillo.com/watch"));
    EXPECT_EQ(valueOf(s.lookup(QStringLiteral("http://cdn.example/a.flv")), "Cookie"), "sid=1");
    // Not named: the last request to the Location's host stands in.
    s.rememberRedirect(QStringLiteral("http://quillo.com/b.flv"), QString());
    EXPECT_EQ(valueOf(s.lookup(QStringLiteral("http://quillo.com/b.flv")), "Cookie"), "sid=2");
    // No request is named and none was remembered for this host, so the redirect inherits nothing.
    s.rememberRedirect(QStringLiteral("http://nowhere.example/c.flv"), QString());
    EXPECT_TRUE(s.lookup(QStringLiteral("http://nowhere.example/c.flv")).isEmpty());

    // An hour after the capture the headers are gone.
    now = SessionHeaders::kMaxAgeMs + 1;
    EXPECT_TRUE(s.lookup(QStringLiteral("http://quillo.com/watch")).isEmpty());
    // i runs from 0 to kMaxUrls inclusive, writing one entry more than the bound, so the store
    // must drop one to stay at kMaxUrls.
    for (int i = 0; i <= SessionHeaders::kMaxUrls; ++i) {
        s.rememberRequest(QStringLiteral("http://q.example/%1").arg(i),
                          u"GET / HTTP/1.1\r\nReferer: r\r\n\r\n");
    }
    EXPECT_EQ(s.size(), SessionHeaders::kMaxUrls);
    EXPECT_TRUE(s.lookup(QStringLiteral("http://q.example/0")).isEmpty()); // the oldest went
    // The literal 4096 must be one of the keys just written, so this line holds only while
    // kMaxUrls is at least 4096.
    EXPECT_EQ(valueOf(s.lookup(QStringLiteral("http://q.example/4096")), "Referer"), "r");
}

class SessionDownloadTest : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test before its body when the server cannot start, the downloads
    // folder cannot be made or the main window cannot load.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(QDir().mkpath(fx.downloads()));
        ASSERT_TRUE(fx.load());
    }
    QString url(const std::string &path) const { return QString::fromStdString(server.url(path)); }
    // A request head the browser sent for address, with extra header lines, as the capture hands
    // it over.
    void capture(const QString &address, const QString &lines) {
        const QUrl u(address);
        fx.detection->Sniffer1->mfrmMessage()->setMessageText(
            QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2:%3\r\n%4\r\n")
                .arg(u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority), u.host())
                .arg(u.port())
                .arg(lines));
    }
    // Only visible dialogs whose URL label equals the address count, so a dialog left over from an
    // earlier case with another address is never picked.
    frmDownload *dialogFor(const QString &address) const {
        for (frmDownload *d : fx.main->findChildren<frmDownload *>()) {
            if (d->isVisible() && d->lblURL->text() == address) {
                return d;
            }
        }
        return nullptr;
    }
    // The status text is compared exactly elsewhere, trailing space included, as in "Finished! ".
    QString status(const QString &key) const { return fx.main->Jobs->Text(key, JobRow::Status); }
    QByteArray fileBytes(const QString &path) const {
        QFile f(path);
        // A file that cannot be opened reads as empty, so it can never match a non-empty expected
        // body.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TestHttpServer server;
    MessageBoxSpy boxes;
    // Members are destroyed in reverse order of declaration, so the fixture goes before the spy
    // and the server.
    MainWindowFixture fx{QStringLiteral(".flv;.mp4;")};
};

TEST_F(SessionDownloadTest, CapturedHeadersGoWithTheProbeAndTheDownload) {
    const std::string port = std::to_string(server.port());
    // Every secret here contains "s3cr3t", the substring the disk scan at the end looks for.
    const QString all = QStringLiteral("Referer: http://www.quillo.com/watch\r\nCookie: sid=s3cr3t-cookie\r\n"
                                       "Authorization: Bearer s3cr3t-token\r\nUser-Agent: BrowserUA/9\r\n");
    struct Case {
        const char *name;
        std::string path;                           // captured; the size makes each find new to the gate
        std::string final;                          // where the body comes from
        QString lines;                              // what the browser sent besides the request line and Host
        std::string referer, cookie, authorization; // what the final request carries ("-": none)
    };
    const Case cases[] = {
        {"Referer only", "/need/referer/3407001?a.flv", "/need/",
         QStringLiteral("Referer: http://www.quillo.com/w\r\n"), "http://www.quillo.com/w", "-", "-"},
        {"Cookie only", "/need/cookie/3407002?b.flv", "/need/",
         QStringLiteral("Cookie: sid=s3cr3t-cookie\r\nX-Site: quillo\r\n"), "-", "sid=s3cr3t-cookie", "-"},
        {"both", "/need/referer+cookie/3407003?c.flv", "/need/", all, "http://www.quillo.com/watch",
         "sid=s3cr3t-cookie", "Bearer s3cr3t-token"},
        {"Authorization", "/need/authorization/3407004?d.flv", "/need/",
         QStringLiteral("Authorization: Bearer s3cr3t-token\r\nX-Site: quillo\r\n"), "-", "-",
         "Bearer s3cr3t-token"},
        {"redirect to the same host", "/redirect/1/need/cookie/3407005?e.flv", "/need/", all,
         "http://www.quillo.com/watch", "sid=s3cr3t-cookie", "Bearer s3cr3t-token"},
        // libcurl leaves the secrets out once a redirect leads to another host (localhost here).
        {"redirect to another host", "/goto?http://localhost:" + port + "/need/referer/3407006?f.flv",
         "/need/", all, "http://www.quillo.com/watch", "-", "-"},
        {"a line break in a value", "/bytes/3407007?g.flv", "/bytes/",
         QStringLiteral("Referer: http://www.quillo.com/w\r\nCookie: sid=1\nX-Injected: yes\r\n"),
         "http://www.quillo.com/w", "-", "-"},
    };
    QStringList downloaded;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests already received belong to earlier cases; only those from before onward are
        // checked for this one.
        const std::size_t before = server.requests().size();
        const QString address = url(c.path);
        capture(address, c.lines);
        frmDownload *dialog = nullptr;
        // qWaitFor polls for up to 20 seconds; the assignment inside the lambda keeps the dialog
        // once it appears.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = dialogFor(address)) != nullptr; }, 20000));
        QTest::mouseClick(dialog->CmdStartDownload, Qt::LeftButton);
        const QString key = dialog->FileKey;
        ASSERT_TRUE(QTest::qWaitFor([&] { return status(key) == QStringLiteral("Finished! "); }, 20000))
            << status(key).toStdString() << " " << fx.main->Jobs->ToolTip(key).toStdString();
        const Job *job = fx.engine->find(key);
        ASSERT_NE(job, nullptr);
        const QString file = job->folder + job->name;
        const std::uint64_t size = std::stoull(c.path.substr(c.path.rfind('/') + 1));
        EXPECT_EQ(fileBytes(file), QByteArray::fromStdString(TestHttpServer::body(size)));
        downloaded << file;

        // The probe and the download each reached the body with the session, the first hop too.
        const auto got = server.requests();
        int finals = 0;
        // No request may carry the injected line; requests off the final path, such as the first
        // hop of a redirect, carry Referer only when the capture had one, while those on it carry
        // exactly the expected session values.
        for (std::size_t i = before; i < got.size(); ++i) {
            const TestHttpServer::Request &r = got[i];
            EXPECT_EQ(received(r, "X-Injected"), "-");
            if (!r.path.starts_with(c.final)) {
                EXPECT_EQ(received(r, "Referer"), c.lines.contains(u"Referer") ? c.referer : "-") << r.path;
                continue;
            }
            ++finals;
            EXPECT_EQ(received(r, "Referer"), c.referer);
            EXPECT_EQ(received(r, "Cookie"), c.cookie);
            EXPECT_EQ(received(r, "Authorization"), c.authorization);
            // Without a captured User-Agent the program's own default one must be sent instead.
            if (c.lines.contains(u"BrowserUA")) {
                EXPECT_EQ(received(r, "User-Agent"), "BrowserUA/9");
            } else {
                EXPECT_TRUE(
                    received(r, "User-Agent").starts_with("Mozilla/5.0 (X11; Linux x86_64) Vidtrawl/"));
            }
        }
        // Exactly two requests reach the final path, so neither the probe nor the download may
        // retry it.
        EXPECT_EQ(finals, 2); // the probe and the download
    }

    // Nothing the program wrote holds a secret: the settings, the job database, the download folder.
    fx.options->get()->cmdApply_Click();
    fx.reset();
    // Scans the parent of the fixture folder recursively, hidden files included; the downloaded
    // files are skipped because their bytes come from the server.
    QDirIterator it(QDir::cleanPath(fx.folder() + QStringLiteral("..")), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    int looked = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (downloaded.contains(path)) {
            continue;
        }
        ++looked;
        const QByteArray bytes = fileBytes(path);
        EXPECT_FALSE(bytes.contains("s3cr3t")) << path.toStdString();
    }
    // At least two files must be scanned, so an empty or wrong folder cannot pass by finding
    // nothing.
    EXPECT_GE(looked, 2); // setting.ini and jobs.sqlite at least
}

// After a restart of the program the session is gone: a site that refuses says what to do, and the
// browser playing the page again lets the next Start through.
TEST_F(SessionDownloadTest, ARefusedDownloadAsksToPlayThePageAgain) {
    const QString address = url("/need/cookie/3407100?h.flv");
    // Added straight to the engine with no capture, so no session headers exist and the
    // cookie-guarded path is refused.
    const QString key = fx.engine->addDownload({address, fx.downloads(), QStringLiteral("h.flv"),
                                                QStringLiteral("Original Format(No Conversion)(*.flv)"),
                                                QStringLiteral("3.25MB"), true, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return status(key) == QStringLiteral("Failed!"); }, 20000));
    EXPECT_EQ(
        fx.main->Jobs->ToolTip(key),
        QStringLiteral("The site refused the download (HTTP 403). Play the page again in the browser so "
                       "Vidtrawl gets its session, then Start."));

    // A fresh capture of the same address supplies the cookie that the restarted download then
    // sends.
    capture(address, QStringLiteral("Cookie: sid=again\r\nReferer: http://www.quillo.com/watch\r\n"));
    // Start is enabled only once the job's row is selected, so the row is clicked at the centre of
    // its rectangle first.
    const QPoint row = fx.main->listviewDownload->visualItemRect(fx.main->Jobs->Item(key)).center();
    QTest::mouseClick(fx.main->listviewDownload->viewport(), Qt::LeftButton, {}, row);
    ASSERT_TRUE(fx.main->SpeedBtnStart->isEnabled());
    // QPoint(4, 4) places the click inside the button.
    QTest::mouseClick(fx.main->SpeedBtnStart, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status(key) == QStringLiteral("Finished! "); }, 20000))
        << status(key).toStdString();
    EXPECT_EQ(fileBytes(fx.downloads() + QStringLiteral("h.flv")),
              QByteArray::fromStdString(TestHttpServer::body(3407100)));
}

// "Monitored sites": "*" lets any site's find through; empty pieces match nothing.
TEST_F(SessionDownloadTest, MonitoredSitesDecideWhichFindsAreProbed) {
    struct Case {
        const char *sites;
        const char *path;
        bool probed;
    };
    // Sites are a comma-separated list; empty or blank pieces match nothing rather than
    // everything, and "127.0.0" passes, so a piece need not be a whole host name.
    const Case cases[] = {
        {"quillo", "/bytes/3407201?a.flv", false}, // the request names no watched site
        {"*", "/bytes/3407202?b.flv", true},       {"a,,b", "/bytes/3407203?c.flv", false},
        {" , ", "/bytes/3407204?d.flv", false},    {"127.0.0", "/bytes/3407205?e.flv", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sites);
        frmOptions *o = fx.options->get();
        o->txtSites->setText(QString::fromLatin1(c.sites));
        // The new list takes effect only through Apply, so it is clicked before each capture.
        QTest::mouseClick(o->cmdApply, Qt::LeftButton);
        const QString address = url(c.path);
        capture(address, QStringLiteral("Referer: http://www.example.org/\r\n"));
        // LastURL is checked right after the capture, so the probe decision is made before
        // setMessageText returns.
        EXPECT_EQ(fx.detection->LastURL == address, c.probed);
    }
}

} // namespace
