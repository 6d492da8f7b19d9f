#include "core/transfer/DownloaderIII.h"

#include "core/transfer/UrlReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Read-only is judged by the owner's permission bits, as elsewhere in the program, so a
// read-only folder or file refuses a download for an administrator as it does for a user.
bool ownerMayWrite(const QByteArray &nativePath) {
    struct stat st {};
    return ::stat(nativePath.constData(), &st) != 0 || (st.st_mode & S_IWUSR) != 0;
}

// Opens the target for writing and closes it again: a new target is created empty, an existing
// one keeps its content until the download has succeeded.
bool touchTarget(const QString &target, QString *error) {
    const QByteArray native = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    int fd = -1;
    if (!ownerMayWrite(folder) || !ownerMayWrite(native)) {
        errno = EACCES;
    } else {
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        *error = QStringLiteral("Cannot open %1: %2").arg(target, errnoText(errno));
        return false;
    }
    ::close(fd);
    return true;
}

// Puts the spool in the target's place in one step. When the target is a file, the two names are
// exchanged and the old content then leaves under the spool's name: just as atomic as renaming over
// it, but without the write-out of the whole new file that ext4 forces on a rename over an existing
// file, which would hold up the end of every large download.
bool replaceTarget(const QByteArray &spool, const QByteArray &target, int *error) {
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(AT_FDCWD, spool.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
        ::unlink(spool.constData());
        return true;
    }
    if (::rename(spool.constData(), target.constData()) == 0) {
        return true;
    }
    *error = errno;
    return false;
}

} // namespace

DownloaderIII::DownloaderIII(QObject *parent) : DownloaderIII(UrlReader::shared(), parent) {}

DownloaderIII::DownloaderIII(UrlReader &reader, QObject *parent)
    : QObject(parent), m_reader(&reader), m_ticks(monotonicMs) {
    connect(&reader, &UrlReader::progress, this, &DownloaderIII::onReaderProgress);
    connect(&reader, &UrlReader::finished, this, &DownloaderIII::onReaderFinished);
}

DownloaderIII::~DownloaderIII() {
    stopRead();
}

QString DownloaderIII::spoolFile(const QString &target) {
    return target + QStringLiteral(".part");
}

std::int32_t DownloaderIII::averageSpeed(std::int64_t bytes, std::int64_t elapsedMs) {
    if (elapsedMs <= 0 || bytes <= 0) {
        return 0;
    }
    std::int64_t quotient = bytes / elapsedMs;
    const std::int64_t twiceRest = 2 * (bytes % elapsedMs);
    if (twiceRest > elapsedMs || (twiceRest == elapsedMs && (quotient & 1) != 0)) {
        ++quotient;
    }
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(quotient, std::numeric_limits<std::int32_t>::max()));
}

void DownloaderIII::GetURLFileSize(const QString &sURL) {
    // A new start replaces a read this instance still runs, so a late report of the old URL can
    // never be taken for the size of the new one.
    stopRead();
    // Only names the read; nothing is written under it.
    m_filename = QStringLiteral("temp") + QTime::currentTime().toString(QStringLiteral("HHmmss"));
    m_url = sURL;
    Cancelled = false;
    ProbeMode = true;
    QString error;
    if (!startRead(&error)) {
        emit DownloadError(error);
    }
}

void DownloaderIII::BeginDownload(const QString &sURL, const QString &sFileName) {
    stopRead();
    m_filename = sFileName;
    m_url = sURL;
    Cancelled = false;
    QString error;
    if (!touchTarget(m_filename, &error)) {
        emit DownloadError(error);
        return;
    }
    CurrentBytes = Currency();
    StartTick = LastTick = m_ticks();
    m_spool = spoolFile(m_filename);
    if (!startRead(&error)) {
        m_spool.clear(); // never created, or another download's
        emit DownloadError(error);
    }
}

bool DownloaderIII::CancelAllDownload(bool Abort) {
    Aborted = Abort;
    Cancelled = true;
    QString error;
    if (!stopRead(&error)) {
        emit DownloadError(error);
        return false;
    }
    emit DownloadCancelled(CurrentBytes);
    return true;
}

bool DownloaderIII::startRead(QString *error) {
    m_pending.clear();
    if (m_reader == nullptr) {
        *error = QStringLiteral("The URL reader has stopped");
        return false;
    }
    m_readId = m_reader->start(m_filename, m_url, m_spool, error);
    return m_readId != 0;
}

bool DownloaderIII::stopRead(QString *error) {
    m_pending.clear();
    if (m_readId != 0 && m_reader != nullptr) {
        m_reader->cancelRead(m_readId);
    }
    m_readId = 0;
    if (m_spool.isEmpty()) {
        return true;
    }
    const QString spool = m_spool;
    m_spool.clear();
    if (::unlink(QFile::encodeName(spool).constData()) != 0 && errno != ENOENT) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot remove %1: %2").arg(spool, errnoText(errno));
        }
        return false;
    }
    return true;
}

void DownloaderIII::onReaderProgress(std::uint64_t id, const QString &name, qint64 bytes, qint64 total) {
    queue(Report{id, name, bytes, total, false, {}});
}

void DownloaderIII::onReaderFinished(std::uint64_t id, const QString &name, qint64 bytes, qint64 total,
                                     const QString &error) {
    queue(Report{id, name, bytes, total, true, error});
}

void DownloaderIII::queue(Report report) {
    if (report.id == 0 || report.id != m_readId) {
        return;
    }
    // While a handler runs, a newer progress report replaces a waiting one: the host sees the
    // latest count, and the queue stays short however long the handler takes.
    if (!report.finished && !m_pending.empty() && !m_pending.back().finished &&
        m_pending.back().id == report.id) {
        m_pending.back() = std::move(report);
    } else {
        m_pending.push_back(std::move(report));
    }
    drain();
}

void DownloaderIII::drain() {
    if (m_draining) {
        return; // the outer call takes it in turn
    }
    m_draining = true;
    const QPointer<DownloaderIII> self(this);
    while (!m_pending.empty()) {
        const Report r = std::move(m_pending.front());
        m_pending.pop_front();
        if (r.id != m_readId) {
            continue;
        }
        if (r.finished) {
            handleFinished(r);
        } else {
            handleProgress(r);
        }
        if (self.isNull()) {
            return;
        }
    }
    m_draining = false;
}

void DownloaderIII::handleProgress(const Report &r) {
    const QPointer<DownloaderIII> self(this);
    QCoreApplication::processEvents();
    // The host may have cancelled, started again or let go of this control meanwhile.
    if (self.isNull() || r.id != m_readId) {
        return;
    }
    CurrentBytes = Currency::fromBytes(r.bytes);
    LastTick = m_ticks();
    if (LastTick > StartTick) {
        Speed = averageSpeed(r.bytes, LastTick - StartTick);
    }
    m_fileSize = Currency::fromBytes(r.total);
    emit DownloadProgress(CurrentBytes);
    if (self.isNull() || r.id != m_readId) {
        return;
    }
    if (ProbeMode && r.name == m_filename && r.total != 0) {
        stopRead();
    }
}

void DownloaderIII::handleFinished(const Report &r) {
    CurrentBytes = Currency::fromBytes(r.bytes);
    if (ProbeMode) {
        stopRead(); // a probe keeps nothing and reports no end
        return;
    }
    m_readId = 0;
    const QString spool = m_spool;
    m_spool.clear();
    const QByteArray nativeSpool = QFile::encodeName(spool);
    if (!r.error.isEmpty()) {
        ::unlink(nativeSpool.constData());
        emit DownloadError(r.error);
        return;
    }
    int replaceError = 0;
    if (!replaceTarget(nativeSpool, QFile::encodeName(m_filename), &replaceError)) {
        const QString error =
            QStringLiteral("Cannot replace %1: %2").arg(m_filename, errnoText(replaceError));
        ::unlink(nativeSpool.constData());
        emit DownloadError(error);
        return;
    }
    emit DownloadComplete(m_fileSize);
}
