#pragma once

#include "core/transfer/RequestHeaders.h"
#include "core/transfer/ResumePoint.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

class CurlWorker;

// How a read into a file may use ranges: the most connections at once, and what the file already
// holds of the body (see CurlWorker).
struct ReadRanges {
    int connections = 1;
    ResumePoint resume;
    // Only this piece of the body (first byte, length above 0; see CurlWorker::Job::range); the
    // two above are then not used.
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
};

// Reads URLs in the background. Every read runs on one libcurl multi handle on a worker thread,
// and every report reaches the thread that owns the reader (the user-interface thread) as a
// queued signal. A read is started under a name and reports progress (bytes read, total or 0
// while unknown) at most every 50 ms, plus at once when the total first becomes known; it ends
// with exactly one finished() unless it is cancelled, after which it reports nothing more.
//
// Every read bypasses caches, follows at most 10 redirects (to http and https only), verifies
// TLS certificates, honours the usual proxy environment variables, treats an HTTP status of 400
// or above as a failure, and gives up on a connection that moves less than one byte a second for
// the stall time (120 s).
class UrlReader : public QObject {
    Q_OBJECT
public:
    explicit UrlReader(QObject *parent = nullptr);
    // Stops the worker; reads still running are dropped without a report.
    ~UrlReader() override;

    // The reader the program's downloaders share, made on first use and owned by the
    // application object.
    static UrlReader &shared();

    // Starts reading url (http or https) under name. With bodyFile set the body streams into
    // that file, which is created or emptied first and is the user's alone; without it the body
    // is dropped. Returns the read's id, or 0 with error set when the read cannot start (a
    // malformed URL, another scheme, a body file that cannot be created or that another running
    // read writes). headers go with every request of the read (see CurlWorker::Job).
    std::uint64_t start(const QString &name, const QString &url, const QString &bodyFile, QString *error,
                        const RequestHeaders &headers = {});
    // Starts reading url under name into bodyFd, a file the caller has opened for writing and
    // bodyFile names. The read owns the descriptor from here on, also when it cannot start (it is
    // then closed and 0 returned with error set, as above); the file itself stays the caller's.
    std::uint64_t startInto(const QString &name, const QString &url, int bodyFd, const QString &bodyFile,
                            QString *error, const RequestHeaders &headers = {},
                            const ReadRanges &ranges = {});
    // Whether a running read writes bodyFile.
    bool writes(const QString &bodyFile) const;

    // Cancels every running read under name and answers how many there were. Cancelling a name
    // whose reads have ended does nothing.
    int cancel(const QString &name);
    // Cancels one read; false when it has already ended.
    bool cancelRead(std::uint64_t id);
    bool isRunning(std::uint64_t id) const { return m_reads.contains(id); }

    // The stall time, in seconds, for reads started from now on (also the limit for connecting).
    void setStallSeconds(int seconds) { m_stallSeconds = seconds; }
    int stallSeconds() const { return m_stallSeconds; }

signals:
    // What the body file of a read holds now, whenever that changes; it comes before the
    // progress() or finished() that reports the change.
    void resumePointChanged(std::uint64_t id, const ResumePoint &point);
    void progress(std::uint64_t id, const QString &name, qint64 bytesRead, qint64 total);
    // error is empty on success; otherwise it says what went wrong (host, connection, TLS, HTTP
    // status, disk). The body file is closed when this arrives.
    void finished(std::uint64_t id, const QString &name, qint64 bytesRead, qint64 total,
                  const QString &error);

private:
    struct Read {
        QString name;
        QString bodyFile;
        ResumePoint resume; // the latest one told
    };

    // Empty text when a read of url into bodyFile (empty: none) may start.
    QString startProblem(const QString &url, const QString &bodyFile) const;
    std::uint64_t launch(const QString &name, const QString &url, int bodyFd, const QString &bodyFile,
                         const RequestHeaders &headers, const ReadRanges &ranges);
    // Tells a changed resume point of a running read; false when the read has gone meanwhile.
    bool tellResumePoint(std::uint64_t id, const ResumePoint &point);
    void deliverProgress(std::uint64_t id, qint64 bytes, qint64 total, const ResumePoint &point);
    void deliverFinished(std::uint64_t id, qint64 bytes, qint64 total, const ResumePoint &point,
                         const QString &error);

    QHash<std::uint64_t, Read> m_reads; // running reads, by id
    std::uint64_t m_nextId = 1;
    int m_stallSeconds = 120;
    std::unique_ptr<CurlWorker> m_worker;
};
