/*
 * Runs UrlReader against a local test HTTP server and checks what it reports for each read. start
 * returns a nonzero id, or returns 0 and fills in the error text. Progress signals carry byte
 * counts that never go back. Exactly one finished signal ends each read unless the read was
 * cancelled. A ReadLog records the signals for one id, and waitEnd runs the Qt event loop until
 * finished arrives. The cases cover bodies, failures, refused starts, proxy use, stalls and
 * cancelling by name.
 */
#include "core/transfer/UrlReader.h"

#include "TestHttpServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {

struct Progress {
    QString name;
    qint64 bytes;
    qint64 total;
};
struct Finished {
    QString name;
    qint64 bytes;
    qint64 total;
    QString error;
};

// Everything one reader reports about one read.
class ReadLog {
public:
    // Signals for every read arrive here, and only those whose id matches this log are kept.
    // m_context is the receiver, so both connections end when the log is destroyed.
    ReadLog(UrlReader &reader, std::uint64_t id) : m_id(id) {
        QObject::connect(&reader, &UrlReader::progress, &m_context,
                         [this](std::uint64_t read, const QString &name, qint64 bytes, qint64 total) {
                             if (read == m_id) {
                                 progress.push_back({name, bytes, total});
                                 // A progress report after the finished signal breaks the rule of
                                 // one end per read.
                                 EXPECT_FALSE(finished.has_value()) << "progress after the end";
                             }
                         });
        QObject::connect(&reader, &UrlReader::finished, &m_context,
                         [this](std::uint64_t read, const QString &name, qint64 bytes, qint64 total,
                                const QString &error) {
                             if (read == m_id) {
                                 // A second finished signal for the same id fails here instead of
                                 // overwriting the first.
                                 EXPECT_FALSE(finished.has_value()) << "a second end";
                                 finished = Finished{name, bytes, total, error};
                             }
                         });
    }
    // Runs the event loop for up to ms milliseconds. false means no end arrived in time.
    bool waitEnd(int ms = 20000) {
        return QTest::qWaitFor([this] { return finished.has_value(); }, ms);
    }

    std::vector<Progress> progress;
    std::optional<Finished> finished;

private:
    std::uint64_t m_id;
    // The context of both connections. Declared last, it is destroyed first, so the lambdas are
    // disconnected before the vectors they write to go away.
    QObject m_context;
};

QByteArray readFile(const QString &path) {
    QFile f(path);
    // A marker in place of the content, so that a missing file fails every comparison with an
    // expected body, even an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString qurl(const TestHttpServer &server, const std::string &path) {
    return QString::fromStdString(server.url(path));
}

// Each test gets its own server, temporary folder and reader. SetUp stops the test if the server
// cannot start.
class UrlReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(dir.isValid());
    }
    QString file(const QString &name) const { return dir.filePath(name); }

    TestHttpServer server;
    QTemporaryDir dir;
    UrlReader reader;
};

// One successful read: the server path, the expected body size, and whether a total is reported or
// 0.
struct BodyCase {
    const char *path;
    qint64 size;
    bool totalKnown;
};

} // namespace

TEST_F(UrlReaderTest, StreamsTheBodyWithProgressAndOneEnd) {
    // A plain length, a chunked body with no length, three redirects before the body, and an empty
    // body. The empty body reports a total of 0, as the chunked case does.
    const BodyCase cases[] = {
        {"/bytes/300000", 300000, true},
        {"/chunked/300000", 300000, false},
        {"/redirect/3/bytes/70000", 70000, true},
        {"/bytes/0", 0, false},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.path);
        const QString body = file(QStringLiteral("body"));
        QString error;
        const std::uint64_t id = reader.start(QStringLiteral("read-a"), qurl(server, c.path), body, &error);
        ASSERT_NE(id, 0u) << error.toStdString();
        ReadLog log(reader, id);
        EXPECT_TRUE(reader.isRunning(id));
        ASSERT_TRUE(log.waitEnd());

        EXPECT_EQ(log.finished->error, QString());
        EXPECT_EQ(log.finished->name, QStringLiteral("read-a"));
        EXPECT_EQ(log.finished->bytes, c.size);
        // An unknown length is reported as a total of 0, both here and in every progress report.
        EXPECT_EQ(log.finished->total, c.totalKnown ? c.size : 0);
        EXPECT_FALSE(reader.isRunning(id));
        // The file must hold exactly what the server sends for that size.
        EXPECT_EQ(readFile(body).toStdString(), TestHttpServer::body(c.size));
        qint64 last = 0;
        for (const Progress &p : log.progress) {
            EXPECT_EQ(p.name, QStringLiteral("read-a"));
            // Byte counts never go back, and every report carries the same total.
            EXPECT_GE(p.bytes, last);
            EXPECT_EQ(p.total, c.totalKnown ? c.size : 0);
            last = p.bytes;
        }
        if (c.totalKnown) {
            ASSERT_FALSE(log.progress.empty()); // the report that knows the total is never held back
        }
    }
}

TEST_F(UrlReaderTest, FailuresSayWhatWentWrongAndWriteNoErrorPage) {
    TestHttpServer tlsServer(true);
    ASSERT_TRUE(tlsServer.start());
    // A port with nothing listening, for the refused-connection case.
    const int port = TestHttpServer::unusedPort();
    struct FailureCase {
        QString url;
        const char *says;
        qint64 written = 0; // an error page is never written; a cut body is, up to the cut
    };
    const FailureCase cases[] = {
        {qurl(server, "/status/404"), "HTTP error 404 Not Found"},
        {qurl(server, "/status/500"), "HTTP error 500 Internal Server Error"},
        {qurl(server, "/redirect/2/status/403"), "HTTP error 403 Forbidden"},
        {qurl(server, "/loop"), "Maximum (10) redirects followed"},
        {qurl(server, "/redirect/11/bytes/10"), "Maximum (10) redirects followed"},
        {qurl(server, "/cut/100000/30000"), "transfer closed with 70000 bytes remaining", 30000},
        {qurl(server, "/goto?file:///etc/passwd"), "Protocol \"file\" not supported"},
        {QStringLiteral("http://nosuch.invalid/a.flv"), "Could not resolve host: nosuch.invalid"},
        {QStringLiteral("http://127.0.0.1:%1/a.flv").arg(port), "Connection refused"},
        {qurl(tlsServer, "/bytes/100"), "SSL certificate problem"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const QString body = file(QStringLiteral("failed"));
        QString error;
        const std::uint64_t id = reader.start(QStringLiteral("read-f"), c.url, body, &error);
        ASSERT_NE(id, 0u) << error.toStdString();
        ReadLog log(reader, id);
        ASSERT_TRUE(log.waitEnd());
        EXPECT_TRUE(log.finished->error.contains(QLatin1String(c.says))) << log.finished->error.toStdString();
        EXPECT_EQ(readFile(body).toStdString(), TestHttpServer::body(c.written));
    }
}

TEST_F(UrlReaderTest, RefusesToStartWhatItCannotRead) {
    const QString inUse = file(QStringLiteral("in-use"));
    QString error;
    // A slow read keeps in-use busy for the whole test, so that a second read into the same file
    // can be refused.
    const std::uint64_t running =
        reader.start(QStringLiteral("busy"), qurl(server, "/drip/100/100"), inUse, &error);
    ASSERT_NE(running, 0u);
    struct StartCase {
        QString url;
        QString bodyFile;
        const char *says;
    };
    // Each start is refused at once: id 0 and a reason in error. Later tests start reads with an
    // empty body file and succeed, so the failures in the first rows come from the URL.
    const StartCase cases[] = {
        {QString(), QString(), "Malformed URL"},
        {QStringLiteral("http://"), QString(), "Malformed URL"},
        {QStringLiteral("quillo.com/a.flv"), QString(), "Malformed URL"},
        {QStringLiteral("file:///etc/passwd"), QString(), "Unsupported protocol \"file\""},
        {QStringLiteral("ftp://127.0.0.1/a.flv"), QString(), "Unsupported protocol \"ftp\""},
        {qurl(server, "/bytes/1"), file(QStringLiteral("no-folder/body")), "No such file or directory"},
        {qurl(server, "/bytes/1"), inUse, "another download writes it"},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.url.toStdString() + " " + c.bodyFile.toStdString());
        error.clear();
        EXPECT_EQ(reader.start(QStringLiteral("x"), c.url, c.bodyFile, &error), 0u);
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
    // Refused starts leave the running read alone. Cancelling it by name returns the number of
    // reads stopped, one.
    EXPECT_TRUE(reader.isRunning(running));
    EXPECT_EQ(reader.cancel(QStringLiteral("busy")), 1);
}

TEST_F(UrlReaderTest, AsksForAFreshCopyAndHonoursTheProxyEnvironment) {
    // The server stands in for a proxy: the request for another host reaches it in absolute form.
    const QByteArray saved[] = {qgetenv("http_proxy"), qgetenv("no_proxy"), qgetenv("NO_PROXY")};
    // Points the proxy at the test server and clears both spellings of no_proxy, so that the host
    // is not exempted. The host cannot resolve, so a successful read shows the proxy was used.
    qputenv("http_proxy", server.url("").c_str());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    QString error;
    const std::uint64_t id = reader.start(
        QStringLiteral("p"), QStringLiteral("http://media.quillo.invalid/bytes/1000"), QString(), &error);
    ReadLog log(reader, id);
    // Waits before restoring the variables and asserts only after restoring them, so a failure
    // cannot leave the environment changed for later tests.
    const bool ended = log.waitEnd();
    const char *names[] = {"http_proxy", "no_proxy", "NO_PROXY"};
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isNull()) {
            qunsetenv(names[i]);
        } else {
            qputenv(names[i], saved[i]);
        }
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(log.finished->error, QString());
    EXPECT_EQ(log.finished->bytes, 1000);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // An absolute-form target is how a request addressed to a proxy looks. The headers must ask
    // for a fresh copy and send a user agent.
    EXPECT_TRUE(requests[0].absoluteForm);
    EXPECT_EQ(requests[0].target, "http://media.quillo.invalid/bytes/1000");
    EXPECT_NE(requests[0].headers.find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_NE(requests[0].headers.find("Pragma: no-cache\r\n"), std::string::npos);
    EXPECT_NE(requests[0].headers.find("User-Agent: "), std::string::npos);
}

TEST_F(UrlReaderTest, GivesUpOnAStalledConnectionButNotOnASlowOne) {
    // A wide margin between the two: a loaded machine may hold a slow body back for a while.
    reader.setStallSeconds(2);
    QString error;
    const std::uint64_t stalled =
        reader.start(QStringLiteral("s"), qurl(server, "/stall/1000/0"), file(QStringLiteral("s")), &error);
    const std::uint64_t slow =
        reader.start(QStringLiteral("d"), qurl(server, "/drip/12/100"), file(QStringLiteral("d")), &error);
    ReadLog stalledLog(reader, stalled);
    ReadLog slowLog(reader, slow);
    ASSERT_TRUE(stalledLog.waitEnd());
    ASSERT_TRUE(slowLog.waitEnd());
    EXPECT_TRUE(stalledLog.finished->error.contains(QLatin1String("too slow")))
        << stalledLog.finished->error.toStdString();
    EXPECT_EQ(slowLog.finished->error, QString());
    EXPECT_EQ(readFile(file(QStringLiteral("d"))).toStdString(), TestHttpServer::body(12));
}

TEST_F(UrlReaderTest, CancelByNameSilencesEveryReadOfThatName) {
    QString error;
    const std::uint64_t a =
        reader.start(QStringLiteral("same"), qurl(server, "/drip/50/40"), QString(), &error);
    const std::uint64_t b =
        reader.start(QStringLiteral("same"), qurl(server, "/drip/50/40"), QString(), &error);
    const std::uint64_t other =
        reader.start(QStringLiteral("other"), qurl(server, "/bytes/5000"), QString(), &error);
    ReadLog logA(reader, a);
    ReadLog logB(reader, b);
    ReadLog logOther(reader, other);
    // Waits until both reads named same have made progress, so that they are mid-transfer when
    // cancelled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logA.progress.empty() && !logB.progress.empty(); }, 20000));

    // One call cancels both reads named same and returns how many it stopped.
    EXPECT_EQ(reader.cancel(QStringLiteral("same")), 2);
    const auto seenA = logA.progress.size();
    const auto seenB = logB.progress.size();
    ASSERT_TRUE(logOther.waitEnd());
    EXPECT_EQ(logOther.finished->error, QString());
    // Both connections end on the server's side, and nothing more is reported for them.
    ASSERT_TRUE(server.waitForAnswered(3, std::chrono::seconds(20)));
    // A short extra wait lets any late signal arrive before the counts are compared.
    QTest::qWait(200);
    EXPECT_EQ(logA.progress.size(), seenA);
    EXPECT_EQ(logB.progress.size(), seenB);
    EXPECT_FALSE(logA.finished.has_value());
    EXPECT_FALSE(logB.finished.has_value());
    for (const auto &r : server.requests()) {
        if (r.path.starts_with("/drip")) {
            // A cancelled drip ends before the server has sent all it planned.
            EXPECT_LT(r.bodyBytesSent, r.bodyBytesPlanned);
        }
    }

    // Cancelling what has already ended does nothing.
    EXPECT_EQ(reader.cancel(QStringLiteral("same")), 0);
    EXPECT_EQ(reader.cancel(QStringLiteral("other")), 0);
    // Cancelling by id returns false for a read that has already ended, and for 0, the id a
    // refused start returns.
    EXPECT_FALSE(reader.cancelRead(other));
    EXPECT_FALSE(reader.cancelRead(0));
}
