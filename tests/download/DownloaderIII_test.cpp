/*
 * Tests DownloaderIII against a local test HTTP server. They cover full downloads through a spool
 * file into a target, size probes started by GetURLFileSize, cancelling and restarting from inside
 * event handlers, refusal of links, folders and FIFOs at the spool or target name, speed
 * averaging, and a full disk. EventLog connects to the four signals and records each event along
 * with the downloader's FileSize, URL and Speed at that moment; when it is given a target, it also
 * records the target's content and whether the spool exists. Its react hook lets a test act from
 * inside the handler. describe snapshots a path without following links, and settle waits for
 * every request to be answered before the checks run.
 */
#include "core/transfer/DownloaderIII.h"

#include "core/transfer/UrlReader.h"

#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

// A marker no test body equals, so that a missing file can be told apart from an empty one.
const QByteArray kMissing("<missing>");

QByteArray readFile(const QString &path) {
    QFile f(path);
    // Any file that cannot be opened reads as kMissing, whether it is absent or unreadable.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : kMissing;
}

void writeFile(const QString &path, const QByteArray &content) {
    QFile f(path);
    // The ASSERT leaves only this helper; the calling test goes on after a failed write.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The exact bytes the test server sends for a body of this size, so targets can be compared byte
// for byte.
QByteArray body(qint64 size) {
    return QByteArray::fromStdString(TestHttpServer::body(static_cast<std::uint64_t>(size)));
}

// What is at path, without following a link or opening a FIFO: enough to tell whether anything
// there has changed.
QByteArray describe(const QString &path) {
    // lstat describes a link itself rather than what it points to. A folder lists each entry
    // recursively, for example "folder inside=file inside bytes", and a FIFO is never opened.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        return kMissing;
    }
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        const ssize_t n = ::readlink(native.constData(), to, sizeof to);
        // readlink does not add a terminator, so only its n bytes are used; a failed call (n of
        // -1) gives an empty link text.
        return "link to " + QByteArray(to, static_cast<qsizetype>(std::max<ssize_t>(n, 0)));
    }
    if (S_ISDIR(st.st_mode)) {
        QByteArray folder = "folder";
        for (const QString &name :
             QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            folder += " " + name.toUtf8() + "=" + describe(path + QLatin1Char('/') + name);
        }
        return folder;
    }
    if (S_ISFIFO(st.st_mode)) {
        return "fifo";
    }
    return "file " + readFile(path);
}

enum class Kind { Progress, Complete, Cancelled, Error };

// One event as the host saw it, with what the host could see at that moment.
struct Event {
    Kind kind = Kind::Progress;
    // For Progress and Cancelled this is the signal's byte count; for Error it stays 0.
    qint64 value = 0; // CurBytes or MaxBytes
    QString text;     // strError
    qint64 fileSize = 0;
    QString url;
    std::int32_t speed = 0;
    // Read at the moment of the event, so it shows whether the target changed before the host
    // heard of the end.
    QByteArray target; // the target file's content, or kMissing
    // Whether spoolFile(target) existed at that moment.
    bool spool = false;
};

// Records every signal of one downloader into events, together with what the host could observe at
// that moment.
class EventLog {
public:
    // target: the file whose state each event records (empty for a probe).
    EventLog(DownloaderIII &d, const QString &target) : m_target(target) {
        // The downloader's address is captured once; connections made through m_context are
        // dropped when the log is destroyed.
        DownloaderIII *dl = &d; // alive whenever it raises an event
        // m_context is the connection context, so a downloader that outlives the log cannot call
        // into it.
        QObject::connect(&d, &DownloaderIII::DownloadProgress, &m_context,
                         [this, dl](Currency c) { add(*dl, Kind::Progress, c.wholeBytes(), {}); });
        QObject::connect(&d, &DownloaderIII::DownloadComplete, &m_context,
                         [this, dl](Currency c) { add(*dl, Kind::Complete, c.wholeBytes(), {}); });
        QObject::connect(&d, &DownloaderIII::DownloadCancelled, &m_context,
                         [this, dl](Currency c) { add(*dl, Kind::Cancelled, c.wholeBytes(), {}); });
        QObject::connect(&d, &DownloaderIII::DownloadError, &m_context,
                         [this, dl](const QString &text) { add(*dl, Kind::Error, 0, text); });
    }

    std::vector<Event> events;
    // Runs inside every event handler, after the event is recorded: the host's own reaction.
    std::function<void(DownloaderIII &, const Event &)> react;

    // The first non-progress event counts as the end: Complete, Cancelled or Error.
    bool ended() const {
        for (const Event &e : events) {
            if (e.kind != Kind::Progress) {
                return true;
            }
        }
        return false;
    }
    // Runs the event loop until an end arrives, or gives up after ms milliseconds.
    bool waitEnded(int ms = 20000) const {
        return QTest::qWaitFor([this] { return ended(); }, ms);
    }
    int count(Kind kind) const {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [&](const Event &e) { return e.kind == kind; }));
    }

private:
    // The snapshot is taken before react runs, and react sees the event already appended. That is
    // why count(Progress) == 3 inside react means the third report.
    void add(DownloaderIII &d, Kind kind, qint64 value, const QString &text) {
        Event e;
        e.kind = kind;
        e.value = value;
        e.text = text;
        e.fileSize = d.FileSize().wholeBytes();
        e.url = d.URL();
        e.speed = d.Speed;
        // Probes and tests that skip the file checks pass an empty target, and then nothing is
        // read from disk.
        if (!m_target.isEmpty()) {
            e.target = readFile(m_target);
            e.spool = QFile::exists(DownloaderIII::spoolFile(m_target));
        }
        events.push_back(e);
        if (react) {
            react(d, events.back());
        }
    }

    QString m_target;
    QObject m_context;
};

class DownloaderTest : public ::testing::Test {
protected:
    // Each test gets its own server and temporary folder, and stops at the first failed start.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(dir.isValid());
    }
    QString url(const std::string &path) const { return QString::fromStdString(server.url(path)); }
    QString file(const QString &name) const { return dir.filePath(name); }
    // Lets every connection end and the events that are still on their way arrive.
    void settle() {
        EXPECT_TRUE(server.waitForAnswered(server.requests().size(), std::chrono::seconds(20)));
        QTest::qWait(150);
    }

    TestHttpServer server;
    QTemporaryDir dir;
};

enum class Place { Folder, MissingFolder, ReadOnlyFolder, ReadOnlyTarget };

// One row of the scenario table, which drives the single EventsAndTarget test below.
struct DownloadCase {
    const char *label;
    const char *where; // a path on the test server; "tls:", "refused:" and "nohost:" pick another host
    const char *old;   // the content of an existing target; nullptr: no file yet
    Place place;
    qint64 bodySize;   // the body on success; -1: the download fails
    qint64 total;      // FileSize in the progress reports
    const char *error; // part of the failure text
    bool atStart;      // the failure is raised inside BeginDownload itself
};

// total is 0 wherever no length is known (chunked bodies or early failures). The "short body" row
// expects the promised 100000 in its reports before the transfer fails.
const DownloadCase kDownloadCases[] = {
    {"fixed length", "/bytes/300000", nullptr, Place::Folder, 300000, 300000, "", false},
    {"longer old file", "/bytes/1000", "an older and much longer file than the new body ..........",
     Place::Folder, 1000, 1000, "", false},
    {"chunked", "/chunked/200000", "old", Place::Folder, 200000, 0, "", false},
    {"redirects", "/redirect/3/bytes/5000", nullptr, Place::Folder, 5000, 5000, "", false},
    {"404", "/status/404", "old", Place::Folder, -1, 0, "HTTP error 404 Not Found", false},
    {"404 new target", "/status/404", nullptr, Place::Folder, -1, 0, "HTTP error 404 Not Found", false},
    {"500", "/status/500", nullptr, Place::Folder, -1, 0, "HTTP error 500 Internal Server Error", false},
    {"redirect loop", "/loop", "old", Place::Folder, -1, 0, "redirects", false},
    {"short body", "/cut/100000/40000", "old", Place::Folder, -1, 100000, "transfer closed", false},
    {"unreachable host", "nohost:", "old", Place::Folder, -1, 0, "Could not resolve host", false},
    {"refused connection", "refused:", nullptr, Place::Folder, -1, 0, "Connection refused", false},
    {"untrusted certificate", "tls:/bytes/100", "old", Place::Folder, -1, 0, "SSL certificate problem",
     false},
    {"missing folder", "/bytes/100", nullptr, Place::MissingFolder, -1, 0, "No such file or directory", true},
    {"read-only folder", "/bytes/100", nullptr, Place::ReadOnlyFolder, -1, 0, "Permission denied", true},
    {"read-only target", "/bytes/100", "old", Place::ReadOnlyTarget, -1, 0, "Permission denied", true},
};

// Lets gtest print a failing parameter by its label instead of raw bytes.
void PrintTo(const DownloadCase &c, std::ostream *os) {
    *os << c.label;
}

class DownloadScenario : public DownloaderTest, public ::testing::WithParamInterface<DownloadCase> {};

} // namespace

// Every scenario: progress reports, then exactly one end; the target is as it was until the end
// and exactly the body after a success; no spool outlives the end, nor does the empty file a new
// target starts as after a failure.
TEST_P(DownloadScenario, EventsAndTarget) {
    const DownloadCase &c = GetParam();
    // A TLS server is started for every row, although only the untrusted-certificate row uses it.
    TestHttpServer tlsServer(true);
    ASSERT_TRUE(tlsServer.start());
    QString source = url(c.where);
    const QString where = QString::fromUtf8(c.where);
    if (where.startsWith(QLatin1String("tls:"))) {
        // c.where + 4 skips the four characters of "tls:" and keeps the path.
        source = QString::fromStdString(tlsServer.url(c.where + 4));
    } else if (where == QLatin1String("refused:")) {
        // A port the test server reports as unused, so the connection is refused.
        source = QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(TestHttpServer::unusedPort());
    } else if (where == QLatin1String("nohost:")) {
        // The reserved .invalid domain never resolves.
        source = QStringLiteral("http://nosuch.invalid/clip.flv");
    }
    QString folder = dir.path();
    if (c.place == Place::MissingFolder) {
        folder = file(QStringLiteral("not-there"));
    }
    const QString target = folder + QStringLiteral("/clip.flv");
    if (c.old != nullptr) {
        writeFile(target, c.old);
    }
    if (c.place == Place::ReadOnlyTarget) {
        QFile::setPermissions(target, QFileDevice::ReadOwner);
    }
    if (c.place == Place::ReadOnlyFolder) {
        // Owner read and execute only: the folder can be listed, but no file can be created in it.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // While progress is reported, the target must show old content, or nothing when the start
    // failed, or otherwise the empty file a new target starts as.
    const QByteArray before = c.old != nullptr ? QByteArray(c.old) : c.atStart ? kMissing : QByteArray();
    const QByteArray afterFailure = c.old != nullptr ? QByteArray(c.old) : kMissing;

    DownloaderIII d(nullptr);
    EventLog log(d, target);
    d.BeginDownload(source, target);
    EXPECT_EQ(d.Filename(), target);
    EXPECT_EQ(d.URL(), source);
    // For these rows the error has already been raised inside BeginDownload before it returns.
    if (c.atStart) {
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].kind, Kind::Error);
    }
    ASSERT_TRUE(log.waitEnded());
    settle();
    // Write permission is restored so the checks below can read and the temporary folder can be
    // removed.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ASSERT_FALSE(log.events.empty());
    const Event &end = log.events.back();
    // Exactly one end event, whichever kind it is.
    EXPECT_EQ(log.count(Kind::Complete) + log.count(Kind::Error) + log.count(Kind::Cancelled), 1);
    qint64 last = 0;
    // Every event before the last must be progress, with byte counts that never go down and the
    // row's total, while the target stays as it was.
    for (std::size_t i = 0; i + 1 < log.events.size(); ++i) {
        const Event &e = log.events[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(e.kind, Kind::Progress);
        EXPECT_GE(e.value, last);
        last = e.value;
        EXPECT_EQ(e.fileSize, c.total);
        EXPECT_EQ(e.target, before); // untouched until the end
    }
    EXPECT_FALSE(end.spool);
    EXPECT_FALSE(QFile::exists(DownloaderIII::spoolFile(target)));
    if (c.bodySize >= 0) {
        EXPECT_EQ(end.kind, Kind::Complete);
        EXPECT_EQ(end.target, body(c.bodySize)); // already in place when the host hears of it
        EXPECT_EQ(readFile(target), body(c.bodySize));
        // Complete carries MaxBytes, expected here to equal the total of the reports.
        EXPECT_EQ(end.value, c.total); // MaxBytes: the total of the last report
    } else {
        ASSERT_EQ(end.kind, Kind::Error);
        EXPECT_TRUE(end.text.contains(QLatin1String(c.error))) << end.text.toStdString();
        EXPECT_EQ(end.target, afterFailure);
        EXPECT_EQ(readFile(target), afterFailure);
    }
    // No file whose name contains .part may be left in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
              QStringList());
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloadScenario, ::testing::ValuesIn(kDownloadCases),
                         [](const ::testing::TestParamInfo<DownloadCase> &p) {
                             // Non-alphanumeric characters become '_' for gtest, so "read-only
                             // folder" becomes "read_only_folder".
                             std::string name = p.param.label;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

// A probe reports zeros until the total is known, then the total once, then nothing: it stops
// reading at once and keeps no body.
TEST_F(DownloaderTest, ProbeReportsTheSizeOnceAndStops) {
    // One GiB, which is far larger than the probe is expected to read before it stops.
    const qint64 size = 1LL << 30; // far more than a slow run could read before the cancel
    DownloaderIII probe(nullptr);
    EventLog log(probe, QString());
    const QString source = url("/bytes/" + std::to_string(size));
    probe.GetURLFileSize(source);
    // A probe has no target: its Filename is "temp" followed by six digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^temp\\d{6}$")).match(probe.Filename()).hasMatch())
        << probe.Filename().toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !log.events.empty() && log.events.back().fileSize != 0; }, 20000));
    settle();

    ASSERT_FALSE(log.events.empty());
    for (std::size_t i = 0; i < log.events.size(); ++i) {
        const Event &e = log.events[i];
        EXPECT_EQ(e.kind, Kind::Progress);
        EXPECT_EQ(e.url, source);
        // Only the last report carries the total; all earlier ones report 0.
        EXPECT_EQ(e.fileSize, i + 1 == log.events.size() ? size : 0) << i;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server stopped before sending the whole body, which shows the probe broke off once it
    // knew the size.
    EXPECT_LT(requests[0].bodyBytesSent, requests[0].bodyBytesPlanned);
}

// With no length header the probe never learns a total: every report is 0, and the whole 300000
// bytes are read.
TEST_F(DownloaderTest, ProbeWithoutATotalReadsToTheEndAndReportsOnlyZeros) {
    DownloaderIII probe(nullptr);
    EventLog log(probe, QString());
    probe.GetURLFileSize(url("/chunked/300000"));
    ASSERT_TRUE(server.waitForAnswered(1, std::chrono::seconds(20)));
    settle();
    ASSERT_FALSE(log.events.empty());
    for (const Event &e : log.events) {
        EXPECT_EQ(e.kind, Kind::Progress);
        EXPECT_EQ(e.fileSize, 0);
    }
    EXPECT_EQ(server.requests()[0].bodyBytesSent, 300000u);
}

TEST_F(DownloaderTest, ProbeFailuresStayQuietUnlessTheStartFails) {
    DownloaderIII probe(nullptr);
    EventLog log(probe, QString());
    probe.GetURLFileSize(url("/status/404"));
    ASSERT_TRUE(server.waitForAnswered(1, std::chrono::seconds(20)));
    settle();
    // A probe that gets a 404 raises nothing at all.
    EXPECT_TRUE(log.events.empty());

    // A URL that cannot even be started is the one probe failure that raises an Error,
    // synchronously inside GetURLFileSize.
    probe.GetURLFileSize(QStringLiteral("not a url"));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].kind, Kind::Error);
    EXPECT_TRUE(log.events[0].text.contains(QLatin1String("Malformed URL")))
        << log.events[0].text.toStdString();
}

// A new probe on a busy instance replaces the old one, so a size always belongs to URL().
TEST_F(DownloaderTest, ANewProbeReplacesTheRunningOne) {
    DownloaderIII probe(nullptr);
    EventLog log(probe, QString());
    probe.GetURLFileSize(url("/bytes/111"));
    const QString second = url("/bytes/222");
    // Started before the first probe can report, so every event must belong to the second URL,
    // with size 0 or 222.
    probe.GetURLFileSize(second);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !log.events.empty() && log.events.back().fileSize != 0; }, 20000));
    settle();
    for (const Event &e : log.events) {
        EXPECT_EQ(e.kind, Kind::Progress);
        EXPECT_EQ(e.url, second);
        EXPECT_TRUE(e.fileSize == 0 || e.fileSize == 222) << e.fileSize;
    }
    EXPECT_EQ(log.events.back().fileSize, 222);
}

TEST_F(DownloaderTest, CancelBeforeAnyReportLeavesTheTargetAsItWas) {
    const char *olds[] = {nullptr, "old content"};
    for (const char *old : olds) {
        SCOPED_TRACE(old != nullptr ? old : "new");
        const QString target = file(QStringLiteral("cancel.flv"));
        QFile::remove(target);
        if (old != nullptr) {
            writeFile(target, old);
        }
        DownloaderIII d(nullptr);
        EventLog log(d, target);
        // The slow drip endpoint gives the cancel time to land before any report.
        d.BeginDownload(url("/drip/100/20"), target);
        // true is expected to set Aborted as well as Cancelled, and the call returns true.
        EXPECT_TRUE(d.CancelAllDownload(true));
        EXPECT_TRUE(d.Aborted);
        EXPECT_TRUE(d.Cancelled);
        settle();
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].kind, Kind::Cancelled);
        // Nothing had been counted, so the single Cancelled event carries 0.
        EXPECT_EQ(log.events[0].value, 0);
        EXPECT_FALSE(log.events[0].spool);
        // A new target leaves no file; an old one keeps its content.
        EXPECT_EQ(log.events[0].target, old != nullptr ? QByteArray(old) : kMissing);
        EXPECT_EQ(readFile(target), old != nullptr ? QByteArray(old) : kMissing);
        EXPECT_FALSE(QFile::exists(DownloaderIII::spoolFile(target)));
    }
}

// The host re-enters the control from its handlers: it cancels, starts again, or lets go of it.
TEST_F(DownloaderTest, CancelInsideAProgressHandler) {
    const QString target = file(QStringLiteral("clip.flv"));
    writeFile(target, "old");
    DownloaderIII d(nullptr);
    EventLog log(d, target);
    bool answer = false;
    log.react = [&](DownloaderIII &dl, const Event &e) {
        if (e.kind == Kind::Progress && log.count(Kind::Progress) == 3) {
            // Passing false cancels without setting Aborted, which the checks below confirm.
            answer = dl.CancelAllDownload(false);
        }
    };
    d.BeginDownload(url("/drip/200/10"), target);
    ASSERT_TRUE(log.waitEnded());
    settle();
    EXPECT_TRUE(answer);
    EXPECT_FALSE(d.Aborted);
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(log.events[3].kind, Kind::Cancelled);
    // Cancelled repeats the byte count of the last progress report.
    EXPECT_EQ(log.events[3].value, log.events[2].value);
    EXPECT_EQ(readFile(target), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(DownloaderIII::spoolFile(target)));
}

TEST_F(DownloaderTest, StartAgainInsideAProgressHandler) {
    const QString target = file(QStringLiteral("clip.flv"));
    DownloaderIII d(nullptr);
    EventLog log(d, target);
    std::size_t restartAt = 0;
    log.react = [&](DownloaderIII &dl, const Event &e) {
        if (e.kind == Kind::Progress && restartAt == 0) {
            restartAt = log.events.size();
            // Restarts on the first report only; every later event must come from the 3000-byte
            // read, none from the replaced drip.
            dl.BeginDownload(url("/bytes/3000"), target);
        }
    };
    d.BeginDownload(url("/drip/200/10"), target);
    ASSERT_TRUE(log.waitEnded());
    settle();
    ASSERT_GT(restartAt, 0u);
    for (std::size_t i = restartAt; i < log.events.size(); ++i) {
        EXPECT_EQ(log.events[i].fileSize, 3000) << "a report of the replaced read at " << i;
    }
    EXPECT_EQ(log.count(Kind::Complete), 1);
    EXPECT_EQ(log.events.back().kind, Kind::Complete);
    EXPECT_EQ(readFile(target), body(3000));
    EXPECT_FALSE(QFile::exists(DownloaderIII::spoolFile(target)));
}

TEST_F(DownloaderTest, HandlersThatLetEventsRunStillSeeOneOrderedStream) {
    const QString target = file(QStringLiteral("big.flv"));
    const qint64 size = 8LL * 1024 * 1024;
    DownloaderIII d(nullptr);
    // No target is given, so an 8 MiB file is not read back at every event.
    EventLog log(d, QString());
    log.react = [](DownloaderIII &, const Event &e) {
        if (e.kind == Kind::Progress) {
            // Waiting inside the handler lets further network events arrive; they must still be
            // reported one at a time and in order.
            QTest::qWait(60); // a host that yields inside its handler
        }
    };
    d.BeginDownload(url("/bytes/" + std::to_string(size)), target);
    ASSERT_TRUE(log.waitEnded(60000));
    settle();
    qint64 last = 0;
    for (std::size_t i = 0; i + 1 < log.events.size(); ++i) {
        ASSERT_EQ(log.events[i].kind, Kind::Progress);
        EXPECT_GE(log.events[i].value, last);
        last = log.events[i].value;
    }
    EXPECT_EQ(log.count(Kind::Complete), 1);
    EXPECT_EQ(log.events.back().kind, Kind::Complete);
    EXPECT_EQ(readFile(target), body(size));
}

TEST_F(DownloaderTest, LetGoOfInsideAHandlerRemovesTheSpool) {
    const QString target = file(QStringLiteral("clip.flv"));
    // QPointer turns null once deleteLater has destroyed the downloader, which the wait below
    // relies on.
    QPointer<DownloaderIII> d = new DownloaderIII(nullptr);
    EventLog log(*d, target);
    log.react = [](DownloaderIII &dl, const Event &) { dl.deleteLater(); };
    d->BeginDownload(url("/drip/200/10"), target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, 20000));
    settle();
    // Destroyed at the first event, so no end event is ever raised.
    EXPECT_EQ(log.count(Kind::Progress), static_cast<int>(log.events.size()));
    EXPECT_FALSE(QFile::exists(DownloaderIII::spoolFile(target)));
    // Destroying it mid-download removes the spool and leaves no target for a new file.
    EXPECT_EQ(readFile(target), kMissing);
}

TEST_F(DownloaderTest, CancellingAnEndedDownloadIsHarmless) {
    const QString target = file(QStringLiteral("clip.flv"));
    DownloaderIII d(nullptr);
    EventLog log(d, target);
    d.BeginDownload(url("/bytes/5000"), target);
    ASSERT_TRUE(log.waitEnded());
    ASSERT_EQ(log.events.back().kind, Kind::Complete);
    // Even after Complete, the call returns true and raises Cancelled with the full 5000, but the
    // finished target stays.
    EXPECT_TRUE(d.CancelAllDownload(true));
    EXPECT_EQ(log.events.back().kind, Kind::Cancelled);
    EXPECT_EQ(log.events.back().value, 5000);
    EXPECT_EQ(readFile(target), body(5000));
}

// What stands at the spool's name before a download of a new target starts.
enum class SpoolBefore { None, File, LinkOutside, Folder, Fifo };

struct SpoolCase {
    const char *label;
    SpoolBefore spool; // what is at the spool's name before a download of a new target
    bool ownSpool;     // the download says an earlier run of its own made the spool
    bool finishes;     // else it fails at once and changes nothing
};

// Only two kinds of row finish: no spool at all, or a plain file with ownSpool set. Links, folders
// and FIFOs are refused even when claimed as the download's own.
const SpoolCase kSpoolCases[] = {
    {"no spool", SpoolBefore::None, false, true},
    {"no spool, own", SpoolBefore::None, true, true},
    {"someone else's file", SpoolBefore::File, false, false},
    {"a file of an earlier run", SpoolBefore::File, true, true},
    {"link to an outside file", SpoolBefore::LinkOutside, false, false},
    {"link to an outside file, own", SpoolBefore::LinkOutside, true, false},
    {"folder", SpoolBefore::Folder, false, false},
    {"folder, own", SpoolBefore::Folder, true, false},
    {"fifo", SpoolBefore::Fifo, false, false},
    {"fifo, own", SpoolBefore::Fifo, true, false},
};

TEST_F(DownloaderTest, WhatIsAtTheSpoolsNameIsNeverWrittenThrough) {
    // umask has no read-only form, so it is set to 0 and the old mask is put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int n = 0;
    for (const SpoolCase &c : kSpoolCases) {
        SCOPED_TRACE(c.label);
        // Each row gets its own numbered folder and its own outside file, so rows do not see each
        // other's leftovers.
        const QString folder = file(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString outside = file(QStringLiteral("outside%1").arg(n));
        writeFile(outside, "outside bytes");
        const QString target = folder + QStringLiteral("/clip.flv");
        const QString spool = DownloaderIII::spoolFile(target);
        int fifoReader = -1;
        switch (c.spool) {
        case SpoolBefore::None:
            break;
        case SpoolBefore::File:
            writeFile(spool, "someone else's bytes");
            break;
        case SpoolBefore::LinkOutside:
            ASSERT_TRUE(QFile::link(outside, spool));
            break;
        case SpoolBefore::Folder:
            ASSERT_TRUE(QDir().mkpath(spool));
            writeFile(spool + QStringLiteral("/inside"), "inside bytes");
            break;
        case SpoolBefore::Fifo:
            // A FIFO with a non-blocking reader already open.
            ASSERT_EQ(::mkfifo(QFile::encodeName(spool).constData(), 0600), 0);
            // A reading end of the test's own: a download that wrongly opened the FIFO would not
            // hang the test but leave bytes to find.
            fifoReader = ::open(QFile::encodeName(spool).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifoReader, 0);
            break;
        }
        // The snapshot the refused rows must still match after the download ends.
        const QByteArray spoolBefore = describe(spool);

        DownloaderIII d(nullptr);
        EventLog log(d, target);
        d.BeginDownload(url("/bytes/5000"), target, c.ownSpool);
        if (!c.finishes) {
            // A refusal is raised synchronously, inside BeginDownload.
            EXPECT_EQ(log.events.size(), 1u); // refused at once
        }
        ASSERT_TRUE(log.waitEnded());
        settle();

        const Event &end = log.events.back();
        EXPECT_EQ(log.count(Kind::Complete) + log.count(Kind::Error), 1);
        // The outside file must be unchanged in every row, including those where a link pointed at
        // it.
        EXPECT_EQ(readFile(outside), QByteArray("outside bytes"));
        if (c.finishes) {
            EXPECT_EQ(end.kind, Kind::Complete);
            EXPECT_EQ(readFile(target), body(5000));
            EXPECT_EQ(describe(spool), kMissing);
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
            // For example, a umask of 022 gives 0644.
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask); // shaped by the umask, like other programs' files
        } else {
            EXPECT_EQ(end.kind, Kind::Error);
            EXPECT_TRUE(end.text.contains(
                spool + QStringLiteral(" already exists and was not made by this download")))
                << end.text.toStdString();
            // A refused row leaves the spool name exactly as it found it.
            EXPECT_EQ(describe(spool), spoolBefore);
            EXPECT_EQ(describe(target), kMissing); // no empty file left that looks like a finished one
        }
        if (fifoReader >= 0) {
            char byte = 0;
            // read returns 0 or -1 when the FIFO holds nothing; a byte read means the download
            // wrote into it.
            EXPECT_LE(::read(fifoReader, &byte, 1), 0) << "the FIFO was written";
            ::close(fifoReader);
        }
    }
}

TEST_F(DownloaderTest, ATargetThatIsASymbolicLinkIsRefused) {
    const QString outside = file(QStringLiteral("outside"));
    writeFile(outside, "outside bytes");
    const QString links[] = {outside, file(QStringLiteral("nowhere"))};
    // Both a link to an existing file and a dangling link are refused, even with ownSpool set.
    for (const QString &to : links) {
        SCOPED_TRACE(to.toStdString());
        const QString target = file(QStringLiteral("clip.flv"));
        QFile::remove(target);
        ASSERT_TRUE(QFile::link(to, target));
        const QByteArray toBefore = describe(to);
        DownloaderIII d(nullptr);
        EventLog log(d, target);
        d.BeginDownload(url("/bytes/5000"), target, true);
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].kind, Kind::Error);
        EXPECT_TRUE(log.events[0].text.contains(QLatin1String("symbolic link")))
            << log.events[0].text.toStdString();
        settle();
        // The link still points where it did, the file it points to is unchanged, and no spool was
        // made.
        EXPECT_EQ(describe(target), "link to " + QFile::encodeName(to));
        EXPECT_EQ(describe(to), toBefore);
        EXPECT_EQ(describe(DownloaderIII::spoolFile(target)), kMissing);
    }
}

// A link put at the target's name while the download runs is replaced, not written through.
TEST_F(DownloaderTest, TheFinishedSpoolReplacesALinkPutAtTheTarget) {
    const QString outside = file(QStringLiteral("outside"));
    writeFile(outside, "outside bytes");
    const QString target = file(QStringLiteral("clip.flv"));
    DownloaderIII d(nullptr);
    EventLog log(d, target);
    log.react = [&](DownloaderIII &, const Event &e) {
        // describe gives "file " for an empty regular file, so this fires on the first report that
        // sees the new target still empty.
        if (e.kind == Kind::Progress && describe(target) == "file ") {
            QFile::remove(target);
            QFile::link(outside, target);
        }
    };
    d.BeginDownload(url("/drip/200/10"), target);
    ASSERT_TRUE(log.waitEnded());
    settle();
    ASSERT_EQ(log.events.back().kind, Kind::Complete);
    // On completion the target is a regular file holding the body, not the link, and the outside
    // file is untouched.
    EXPECT_EQ(describe(target), "file " + body(200));
    EXPECT_EQ(readFile(outside), QByteArray("outside bytes"));
}

// The empty file a new target starts as goes when the download is cancelled, but only while it is
// that very file, still empty.
TEST_F(DownloaderTest, ACancelKeepsWhatSomeoneElsePutAtTheTarget) {
    struct Change {
        const char *label;
        std::function<void(const QString &)> apply;
        QByteArray left;
    };
    // Each change leaves a file that is no longer the download's own empty file, and the cancel
    // must keep it.
    const Change changes[] = {
        {"written into", [](const QString &t) { writeFile(t, "user bytes"); }, "file user bytes"},
        {"replaced by another empty file",
         [](const QString &t) {
             QFile::remove(t);
             writeFile(t, QByteArray());
         },
         "file "},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.label);
        const QString target = file(QStringLiteral("clip.flv"));
        QFile::remove(target);
        DownloaderIII d(nullptr);
        EventLog log(d, target);
        log.react = [&](DownloaderIII &dl, const Event &e) {
            if (e.kind == Kind::Progress) {
                // The change is made just before the cancel, inside the same progress handler.
                c.apply(target);
                dl.CancelAllDownload(true);
            }
        };
        d.BeginDownload(url("/drip/200/10"), target);
        ASSERT_TRUE(log.waitEnded());
        settle();
        EXPECT_EQ(log.events.back().kind, Kind::Cancelled);
        EXPECT_EQ(describe(target), c.left);
        EXPECT_EQ(describe(DownloaderIII::spoolFile(target)), kMissing);
    }
}

// A spool that a running download writes is not an earlier run's, whatever the second start says.
TEST_F(DownloaderTest, OwningTheSpoolNeverTakesItFromARunningDownload) {
    const QString target = file(QStringLiteral("clip.flv"));
    DownloaderIII first(nullptr);
    EventLog firstLog(first, QString());
    first.BeginDownload(url("/drip/200/10"), target);
    DownloaderIII second(nullptr);
    EventLog secondLog(second, QString());
    // ownSpool is true, yet the second download is refused at once because the first is writing
    // that spool.
    second.BeginDownload(url("/bytes/5000"), target, true);
    ASSERT_EQ(secondLog.events.size(), 1u);
    EXPECT_EQ(secondLog.events[0].kind, Kind::Error);
    EXPECT_TRUE(secondLog.events[0].text.contains(QLatin1String("another download writes it")))
        << secondLog.events[0].text.toStdString();
    ASSERT_TRUE(firstLog.waitEnded());
    settle();
    EXPECT_EQ(firstLog.events.back().kind, Kind::Complete);
    // The first download is not disturbed by the refused one and finishes with its 200 bytes.
    EXPECT_EQ(readFile(target), body(200));
}

TEST(DownloaderSpeed, AverageBytesPerMillisecondRoundsHalvesToEven) {
    struct SpeedCase {
        std::int64_t bytes, ms;
        std::int32_t speed;
    };
    // 25/10 = 2.5 gives 2, 15/10 = 1.5 gives 2 and 35/10 = 3.5 gives 4. Zero milliseconds gives 0,
    // and 3e12 bytes in 1 ms is clamped to the largest int32.
    const SpeedCase cases[] = {
        {1000, 10, 100}, {24, 10, 2}, {25, 10, 2}, {26, 10, 3}, {15, 10, 2},
        {35, 10, 4},     {0, 10, 0},  {7, 0, 0},   {1, 3, 0},   {3'000'000'000'000, 1, 2147483647},
    };
    for (const SpeedCase &c : cases) {
        EXPECT_EQ(DownloaderIII::averageSpeed(c.bytes, c.ms), c.speed) << c.bytes << "/" << c.ms;
    }
}

TEST_F(DownloaderTest, SpeedIsTheAverageSinceTheStartAndKeptWithinOneTick) {
    const QString target = file(QStringLiteral("clip.flv"));
    {
        // Every report in the start's own tick: Speed stays as it was.
        DownloaderIII d(nullptr);
        // Every tick reads 5000, so no time passes since the start and Speed keeps its earlier 77.
        d.setTickSource([] { return std::int64_t{5000}; });
        d.Speed = 77;
        EventLog log(d, QString());
        d.BeginDownload(url("/bytes/300000"), target);
        ASSERT_TRUE(log.waitEnded());
        ASSERT_GE(log.count(Kind::Progress), 1);
        for (const Event &e : log.events) {
            EXPECT_EQ(e.speed, 77);
        }
    }
    {
        std::vector<std::int64_t> ticks;
        DownloaderIII d(nullptr);
        // Each tick call is 7 ms after the previous one, and the first call marks the start.
        d.setTickSource([&] {
            ticks.push_back(1000 + 7 * static_cast<std::int64_t>(ticks.size()));
            return ticks.back();
        });
        EventLog log(d, QString());
        log.react = [&](DownloaderIII &dl, const Event &e) {
            if (e.kind == Kind::Progress) {
                // Speed is the average since the start: bytes so far over the last tick minus the
                // first, for example averageSpeed(value, 14) after two further calls.
                EXPECT_EQ(dl.Speed, DownloaderIII::averageSpeed(e.value, ticks.back() - ticks.front()));
            }
        };
        d.BeginDownload(url("/drip/20/20"), target);
        ASSERT_TRUE(log.waitEnded());
        EXPECT_GE(log.count(Kind::Progress), 2);
    }
}

// Runs where tests/download/small_fs.sh could mount a small file system (VIDTRAWL_SMALL_FS).
TEST(DownloaderDiskFull, FailsCleanlyWhenTheDiskFillsUp) {
    // Runs only when VIDTRAWL_SMALL_FS names a mounted file system. An 8,000,000-byte body is then
    // expected to run out of room, both for a new target and for one with old content.
    const QString smallFs = qEnvironmentVariable("VIDTRAWL_SMALL_FS");
    if (smallFs.isEmpty()) {
        GTEST_SKIP() << "no small file system to fill";
    }
    TestHttpServer server;
    ASSERT_TRUE(server.start());
    const char *olds[] = {nullptr, "old content"};
    for (const char *old : olds) {
        SCOPED_TRACE(old != nullptr ? old : "new");
        const QString target = smallFs + QStringLiteral("/clip.flv");
        QFile::remove(target);
        if (old != nullptr) {
            writeFile(target, old);
        }
        DownloaderIII d(nullptr);
        EventLog log(d, target);
        d.BeginDownload(QString::fromStdString(server.url("/bytes/8000000")), target);
        ASSERT_TRUE(log.waitEnded());
        ASSERT_EQ(log.count(Kind::Error), 1);
        EXPECT_EQ(log.count(Kind::Complete), 0);
        EXPECT_EQ(log.events.back().kind, Kind::Error);
        EXPECT_TRUE(log.events.back().text.contains(QLatin1String("No space left on device")))
            << log.events.back().text.toStdString();
        // A full disk leaves the target as it was: absent for a new one, old content otherwise.
        EXPECT_EQ(readFile(target), old != nullptr ? QByteArray(old) : kMissing);
        // What fitted is the body's and stays for a Start once there is room again.
        const ResumePoint kept = d.resumePoint();
        EXPECT_TRUE(kept.usable());
        EXPECT_GT(kept.doneBytes(), 0);
        // The spool covers at least the highest byte the resume point counts as done. It is
        // removed here so the next pass starts without one.
        EXPECT_GE(QFileInfo(DownloaderIII::spoolFile(target)).size(), kept.highestDone());
        QFile::remove(DownloaderIII::spoolFile(target));
    }
}
