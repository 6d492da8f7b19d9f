/*
 * Starts background URL reads and keeps a table of running reads by id, each with its name, body
 * file and latest resume point. start and startInto both run startProblem, then launch turns the
 * request into a CurlWorker job and records the read. The worker's callbacks post each report to
 * this object's thread, where deliverProgress and deliverFinished look the read up, emit a changed
 * resume point first and then progress or finished. finished removes the read, and so does
 * cancelRead, so any report still queued for a removed read is dropped.
 */
#include "core/transfer/UrlReader.h"

#include "core/transfer/CurlWorker.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty text when url is an absolute http or https URL; otherwise what is wrong with it.
QString checkUrl(const QString &url) {
    // Parsing here makes no connection; a null handle means libcurl could not allocate one,
    // reported in libcurl's words for that code.
    CURLU *parsed = curl_url();
    if (parsed == nullptr) {
        return QString::fromUtf8(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    QString problem;
    const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.toUtf8().constData(), 0);
    if (rc != CURLUE_OK) {
        problem =
            QStringLiteral("Malformed URL \"%1\": %2").arg(url, QString::fromUtf8(curl_url_strerror(rc)));
    } else {
        char *scheme = nullptr;
        // If no scheme comes back, s stays empty and the URL is refused as unsupported;
        // lowercasing lets "HTTP" pass like "http".
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        const QString s = QString::fromUtf8(scheme).toLower();
        curl_free(scheme);
        if (s != QLatin1String("http") && s != QLatin1String("https")) {
            problem = QStringLiteral("Unsupported protocol \"%1\" in URL \"%2\"").arg(s, url);
        }
    }
    curl_url_cleanup(parsed);
    return problem;
}

} // namespace

UrlReader::UrlReader(QObject *parent) : QObject(parent) {
    // The worker calls back on its own thread; each report is handed to this object's thread.
    CurlWorker::Callbacks callbacks;
    // The report and the error text are captured by value into the posted call, which runs later
    // on this object's thread.
    callbacks.progress = [this](std::uint64_t id, const CurlWorker::Report &r) {
        QMetaObject::invokeMethod(
            this, [this, id, r] { deliverProgress(id, r.bytes, r.total, r.resume); }, Qt::QueuedConnection);
    };
    callbacks.finished = [this](std::uint64_t id, const CurlWorker::Report &r, const std::string &error) {
        const QString text = QString::fromStdString(error);
        QMetaObject::invokeMethod(
            this, [this, id, r, text] { deliverFinished(id, r.bytes, r.total, r.resume, text); },
            Qt::QueuedConnection);
    };
    m_worker = std::make_unique<CurlWorker>(std::move(callbacks));
}

// The worker is stopped here, while m_reads and the object are still whole, because its callbacks
// capture this.
UrlReader::~UrlReader() {
    m_worker.reset();
}

UrlReader &UrlReader::shared() {
    // QPointer turns null if the reader is deleted with the application object, so a later call
    // makes a new one.
    static QPointer<UrlReader> instance;
    if (instance.isNull()) {
        instance = new UrlReader(QCoreApplication::instance());
    }
    return *instance;
}

std::uint64_t UrlReader::start(const QString &name, const QString &url, const QString &bodyFile,
                               QString *error, const RequestHeaders &headers) {
    // Checked before the file is opened, so a read that cannot start leaves the file as it was.
    const QString problem = startProblem(url, bodyFile);
    if (!problem.isEmpty()) {
        if (error != nullptr) {
            *error = problem;
        }
        return 0;
    }
    int bodyFd = -1;
    if (!bodyFile.isEmpty()) {
        // O_TRUNC empties an existing file, mode 0600 leaves a new one to its user alone, and
        // O_CLOEXEC keeps the descriptor out of child processes.
        bodyFd =
            ::open(QFile::encodeName(bodyFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (bodyFd < 0) {
            if (error != nullptr) {
                *error = QStringLiteral("Cannot create %1: %2").arg(bodyFile, errnoText(errno));
            }
            return 0;
        }
    }
    // Empty ranges: one connection, the default resume point and no byte range.
    return launch(name, url, bodyFd, bodyFile, headers, {});
}

std::uint64_t UrlReader::startInto(const QString &name, const QString &url, int bodyFd,
                                   const QString &bodyFile, QString *error, const RequestHeaders &headers,
                                   const ReadRanges &ranges) {
    const QString problem = startProblem(url, bodyFile);
    if (!problem.isEmpty()) {
        // The read owns the descriptor even when it cannot start, so it is closed here rather than
        // left to the caller.
        if (bodyFd >= 0) {
            ::close(bodyFd);
        }
        if (error != nullptr) {
            *error = problem;
        }
        return 0;
    }
    return launch(name, url, bodyFd, bodyFile, headers, ranges);
}

bool UrlReader::writes(const QString &bodyFile) const {
    // The paths are compared as text, so "a/b" and "a/./b" count as different files.
    return std::any_of(m_reads.cbegin(), m_reads.cend(),
                       [&](const Read &r) { return r.bodyFile == bodyFile; });
}

QString UrlReader::startProblem(const QString &url, const QString &bodyFile) const {
    QString problem = checkUrl(url);
    // A bad URL is reported before a file clash, and a read without a body file never clashes.
    if (problem.isEmpty() && !bodyFile.isEmpty() && writes(bodyFile)) {
        problem = QStringLiteral("Cannot write %1: another download writes it").arg(bodyFile);
    }
    return problem;
}

std::uint64_t UrlReader::launch(const QString &name, const QString &url, int bodyFd, const QString &bodyFile,
                                const RequestHeaders &headers, const ReadRanges &ranges) {
    CurlWorker::Job job;
    job.url = url.toStdString();
    job.headers.reserve(static_cast<std::size_t>(headers.size()));
    for (const auto &[headerName, value] : headers) {
        job.headers.emplace_back(headerName.toStdString(), value.toStdString());
    }
    job.stallSeconds = m_stallSeconds;
    job.bodyFd = bodyFd;
    // Ranges apply only to reads into a file; a read whose body is dropped keeps the job's
    // defaults.
    if (bodyFd >= 0) {
        job.bodyPath = QFile::encodeName(bodyFile).toStdString();
        job.connections = ranges.connections;
        job.resume = ranges.resume;
        job.range = ranges.range;
    }
    // Ids start at 1, so 0 can mean that a read did not start.
    const std::uint64_t id = m_nextId++;
    job.id = id;
    m_reads.insert(id, Read{name, bodyFile, job.resume});
    m_worker->start(std::move(job));
    return id;
}

int UrlReader::cancel(const QString &name) {
    // Ids are collected first because cancelRead removes entries from m_reads, which would break
    // this loop's iterators.
    QList<std::uint64_t> ids;
    for (auto it = m_reads.cbegin(); it != m_reads.cend(); ++it) {
        if (it->name == name) {
            ids.append(it.key());
        }
    }
    for (const std::uint64_t id : ids) {
        cancelRead(id);
    }
    return static_cast<int>(ids.size());
}

bool UrlReader::cancelRead(std::uint64_t id) {
    if (m_reads.remove(id) == 0) {
        return false;
    }
    // Reports already on their way find the read gone and are dropped.
    m_worker->cancel(id);
    return true;
}

bool UrlReader::tellResumePoint(std::uint64_t id, const ResumePoint &point) {
    const auto it = m_reads.constFind(id);
    if (it == m_reads.cend()) {
        return false;
    }
    // Only a change is emitted: two progress reports with the same point give one
    // resumePointChanged at most.
    if (it->resume != point) {
        m_reads[id].resume = point;
        emit resumePointChanged(id, point);
    }
    return m_reads.contains(id); // a handler may have cancelled it
}

void UrlReader::deliverProgress(std::uint64_t id, qint64 bytes, qint64 total, const ResumePoint &point) {
    if (!tellResumePoint(id, point)) {
        return;
    }
    const auto it = m_reads.constFind(id);
    if (it == m_reads.cend()) {
        return;
    }
    // The name is copied before the emit, so a handler that cancels the read cannot leave it
    // dangling.
    const QString name = it->name;
    emit progress(id, name, bytes, total);
}

void UrlReader::deliverFinished(std::uint64_t id, qint64 bytes, qint64 total, const ResumePoint &point,
                                const QString &error) {
    if (!tellResumePoint(id, point)) {
        return;
    }
    // The read leaves the table before finished is emitted, so handlers see isRunning false and
    // may start a new read into the same file.
    const QString name = m_reads.take(id).name;
    emit finished(id, name, bytes, total, error);
}
