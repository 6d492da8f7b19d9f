// Downloads that use ranges: one body split over several connections, and a download that goes
// on from what an earlier run left in its spool. Every case ends with the body checked byte for
// byte against what the test server serves.
#include "core/transfer/DownloaderIII.h"

#include "core/transfer/UrlReader.h"

#include "TestHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Above the size from which a body is split, and long enough at the test server's rate that a
// split pays.
constexpr qint64 kSize = 8 * kMiB;

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray served(qint64 size, std::uint64_t version = 0) {
    return QByteArray::fromStdString(TestHttpServer::body(static_cast<std::uint64_t>(size), version));
}

// How a download ended: the error text, or nothing on success.
struct Outcome {
    bool ended = false;
    bool complete = false;
    QString error;
};

class RangeTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Slow enough per connection that splitting pays, fast enough for a quick test.
        server.setRatePerConnection(4 * kMiB);
        ASSERT_TRUE(server.start());
    }

    QString url(const std::string &path) const { return QString::fromStdString(server.url(path)); }
    QString target() const { return dir.filePath(QStringLiteral("video.mp4")); }
    QString spool() const { return DownloaderIII::spoolFile(target()); }

    // Runs a download to its end (or until stopWhen says to cancel it).
    Outcome download(DownloaderIII &d, const QString &from, int connections, bool ownSpool = false,
                     const ResumePoint &resume = {}, std::function<bool(qint64)> stopWhen = {}) {
        Outcome outcome;
        QObject context;
        QObject::connect(&d, &DownloaderIII::DownloadComplete, &context,
                         [&] { outcome.ended = outcome.complete = true; });
        QObject::connect(&d, &DownloaderIII::DownloadError, &context, [&](const QString &e) {
            outcome.ended = true;
            outcome.error = e;
        });
        QObject::connect(&d, &DownloaderIII::DownloadProgress, &context, [&](Currency bytes) {
            if (stopWhen && !outcome.ended && stopWhen(bytes.wholeBytes())) {
                outcome.ended = true;
                d.CancelAllDownload(true);
            }
        });
        d.setConnections(connections);
        d.BeginDownload(from, target(), ownSpool, {}, resume);
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.ended; }, 60000));
        return outcome;
    }

    QTemporaryDir dir;
    TestHttpServer server;
    UrlReader reader;
};

// What each server does with ranges, over one connection and over eight: the file ends as exactly
// one whole version of the body, or the download fails saying why.
TEST_F(RangeTransfer, ServersThatHonourIgnoreOrBotchRanges) {
    struct Case {
        const char *path;
        const char *failure; // a part of the error text; null: the download succeeds
    };
    const Case cases[] = {
        {"/bytes/", nullptr},     {"/norange/bytes/", nullptr}, {"/changing/", nullptr},
        {"/shortpart/", nullptr}, {"/cutpart/", nullptr},       {"/badrange/", "wrong part of the file"},
    };
    for (const int connections : {1, 8}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + " over " + std::to_string(connections));
            QFile::remove(target());
            QFile::remove(spool());
            const std::size_t requestsBefore = server.requests().size();
            DownloaderIII d(reader);
            const Outcome outcome = download(d, url(c.path + std::to_string(kSize)), connections);
            const auto requests = server.requests();
            if (c.failure != nullptr) {
                EXPECT_FALSE(outcome.complete);
                EXPECT_TRUE(outcome.error.contains(QLatin1String(c.failure))) << outcome.error.toStdString();
                EXPECT_FALSE(QFileInfo::exists(target()));
                continue;
            }
            ASSERT_TRUE(outcome.complete) << outcome.error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(spool()));
            const QByteArray file = readAll(target());
            ASSERT_EQ(file.size(), kSize);
            // The version of the last answer that brought a whole body or of the ranges served.
            bool oneVersion = false;
            for (std::size_t i = requestsBefore; i < requests.size() && !oneVersion; ++i) {
                oneVersion = file == served(kSize, requests[i].bodyVersion);
            }
            EXPECT_TRUE(oneVersion);
            if (std::string(c.path) == "/bytes/") {
                EXPECT_EQ(requests.size() - requestsBefore == 1, connections == 1)
                    << requests.size() - requestsBefore << " requests";
            }
        }
    }
}

// Stop keeps the spool with what it holds; the next run fetches only the rest.
TEST_F(RangeTransfer, StopThenStartFetchesOnlyWhatIsMissing) {
    server.setRatePerConnection(4 * kMiB);
    const QString from = url("/bytes/" + std::to_string(kSize));
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        QFile::remove(target());
        QFile::remove(spool());
        ResumePoint point;
        {
            DownloaderIII d(reader);
            const Outcome stopped = download(d, from, connections, false, {},
                                             [](qint64 bytes) { return bytes >= kSize * 2 / 5; });
            EXPECT_FALSE(stopped.complete);
            point = d.resumePoint();
        }
        ASSERT_TRUE(point.usable());
        ASSERT_TRUE(QFileInfo::exists(spool()));
        EXPECT_GE(point.doneBytes(), kSize / 3);
        const std::uint64_t sentBefore = server.totalBodyBytesSent();

        DownloaderIII d(reader);
        const Outcome resumed = download(d, from, connections, true, point);
        ASSERT_TRUE(resumed.complete) << resumed.error.toStdString();
        EXPECT_EQ(readAll(target()), served(kSize));
        const std::uint64_t sentAgain = server.totalBodyBytesSent() - sentBefore;
        EXPECT_LT(sentAgain, static_cast<std::uint64_t>(kSize - point.doneBytes() / 2));
    }
}

// What the spool holds decides how a later run goes on.
TEST_F(RangeTransfer, AnEarlierRunsSpoolIsTrustedOnlyWhenItFits) {
    const std::string path = "/bytes/" + std::to_string(kSize);
    const std::string etag = "\"body-" + std::to_string(kSize) + "\"";
    struct Case {
        const char *name;
        std::string validator;
        std::vector<ResumePoint::Span> missing;
        qint64 spoolBytes; // of the served body; the rest of the spool is garbage
        qint64 spoolSize;
        std::uint64_t sentAtMost; // body bytes the server may send
    };
    const Case cases[] = {
        // Every byte there: one request after the last byte, answered 416, completes it.
        {"whole", etag, {}, kSize, kSize, 0},
        {"half", etag, {{kSize / 2, kSize}}, kSize / 2, kSize, kSize / 2},
        {"holes", etag, {{kMiB, 2 * kMiB}, {4 * kMiB, kSize}}, kSize, kSize, kSize - 3 * kMiB},
        // The body has changed since: If-Range brings all of it again.
        {"changed", "\"another\"", {{kSize / 2, kSize}}, 0, kSize, kSize},
        // The spool is shorter than the point says it holds: the download starts over.
        {"cut short", etag, {{kSize / 2, kSize}}, kSize / 4, kSize / 4, kSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // What the point says is missing holds garbage: it must be fetched, never trusted.
        QByteArray content(c.spoolSize, 'x');
        content.replace(0, c.spoolBytes, served(c.spoolBytes));
        for (const auto &span : c.missing) {
            const qint64 to = std::min<qint64>(span.to, c.spoolSize);
            if (span.from < to) {
                content.replace(span.from, to - span.from, QByteArray(to - span.from, 'y'));
            }
        }
        QFile::remove(target());
        QFile s(spool());
        ASSERT_TRUE(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
        s.write(content);
        s.close();
        const std::uint64_t sentBefore = server.totalBodyBytesSent();
        DownloaderIII d(reader);
        const Outcome outcome = download(d, url(path), 4, true, ResumePoint{c.validator, kSize, c.missing});
        ASSERT_TRUE(outcome.complete) << outcome.error.toStdString();
        EXPECT_EQ(readAll(target()), served(kSize));
        EXPECT_LE(server.totalBodyBytesSent() - sentBefore, c.sentAtMost);
    }
}

// A spool whose body has no name (neither ETag nor Last-Modified) cannot be trusted later: Stop
// removes it, as a failure does.
TEST_F(RangeTransfer, ASpoolWithoutValidatorGoes) {
    server.setRatePerConnection(2 * kMiB);
    DownloaderIII d(reader);
    const Outcome stopped = download(d, url("/chunked/" + std::to_string(kSize)), 8, false, {},
                                     [](qint64 bytes) { return bytes > 0; });
    EXPECT_FALSE(stopped.complete);
    EXPECT_FALSE(d.resumePoint().usable());
    EXPECT_FALSE(QFileInfo::exists(spool()));
}

} // namespace
