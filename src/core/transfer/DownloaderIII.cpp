#include "core/transfer/DownloaderIII.h"

#include "core/transfer/UrlReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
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

// Puts the spool in the target's place in one step. When the target is a file, the two names are
// exchanged and the old content then leaves under the spool's name: just as atomic as renaming over
// it, but without the write-out of the whole new file that ext4 forces on a rename over an existing
// file, which would hold up the end of every large download. Anything else at the target's name (a
// symbolic link put there meanwhile, say) is replaced itself by the rename, never followed.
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
    connect(&reader, &UrlReader::resumePointChanged, this,
            [this](std::uint64_t id, const ResumePoint &point) {
                if (id != 0 && id == m_readId && !ProbeMode) {
                    m_resume = point;
                }
            });
}

DownloaderIII::~DownloaderIII() {
    stopRead();
}

QString DownloaderIII::spoolFile(const QString &target) {
    return target + QStringLiteral(".part");
}

void DownloaderIII::removeSpool(const QString &target) {
    const QByteArray native = QFile::encodeName(spoolFile(target));
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(native.constData());
    }
}

void DownloaderIII::setConnections(int connections) {
    m_connections = std::clamp(connections, 1, 16);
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

void DownloaderIII::GetURLFileSize(const QString &sURL, const RequestHeaders &headers) {
    // A new start replaces a read this instance still runs, so a late report of the old URL can
    // never be taken for the size of the new one.
    stopRead();
    // Only names the read; nothing is written under it.
    m_filename = QStringLiteral("temp") + QTime::currentTime().toString(QStringLiteral("HHmmss"));
    m_url = sURL;
    m_headers = headers;
    m_resume = {};
    Cancelled = false;
    ProbeMode = true;
    QString error;
    if (!startRead(-1, &error)) {
        emit DownloadError(error);
    }
}

void DownloaderIII::BeginDownload(const QString &sURL, const QString &sFileName, bool ownSpool,
                                  const RequestHeaders &headers, const ResumePoint &resume) {
    stopRead();
    m_filename = sFileName;
    m_url = sURL;
    m_headers = headers;
    m_resume = {};
    Cancelled = false;
    ProbeMode = false;
    QString error;
    if (!prepareTarget(&error)) {
        emit DownloadError(error);
        return;
    }
    const QString spool = spoolFile(m_filename);
    int fd = -1;
    if (ownSpool && resume.usable()) {
        m_resume = resume;
        fd = reopenSpool(spool);
        if (fd < 0) {
            m_resume = {};
        }
    }
    if (fd < 0) {
        fd = createSpool(spool, ownSpool, &error);
    }
    m_startBytes = m_resume.usable() ? m_resume.doneBytes() : 0;
    if (fd < 0) {
        dropPlaceholder();
        emit DownloadError(error);
        return;
    }
    CurrentBytes = Currency();
    StartTick = LastTick = m_ticks();
    m_spool = spool;
    if (!startRead(fd, &error)) {
        stopRead(); // the spool and the placeholder made above go again
        emit DownloadError(error);
    }
}

bool DownloaderIII::prepareTarget(QString *error) {
    const QByteArray native = QFile::encodeName(m_filename);
    const QByteArray folder = QFile::encodeName(QFileInfo(m_filename).absolutePath());
    const auto cannotOpen = [&](int errorNumber) {
        *error = QStringLiteral("Cannot open %1: %2").arg(m_filename, errnoText(errorNumber));
        return false;
    };
    if (!ownerMayWrite(folder)) {
        return cannotOpen(EACCES);
    }
    // Only ever a file of its own: whatever sits at the name already, a link above all, is not
    // opened here, so nothing is created or emptied at the other end of a link. Nothing is ever
    // written to the new file; it is held open only to be recognised later.
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        m_placeholder = m_filename;
        m_placeholderFd = fd;
        return true;
    }
    if (errno != EEXIST) {
        return cannotOpen(errno);
    }
    // An existing target is replaced by the finished spool, never opened: it only has to be a
    // file the user may write.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        return cannotOpen(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        *error =
            QStringLiteral("Cannot write %1: it is a symbolic link; it is left as it is").arg(m_filename);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        return cannotOpen(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        *error =
            QStringLiteral("Cannot write %1: it is not a regular file; it is left as it is").arg(m_filename);
        return false;
    }
    if ((st.st_mode & S_IWUSR) == 0 || ::access(native.constData(), W_OK) != 0) {
        return cannotOpen(EACCES);
    }
    return true;
}

int DownloaderIII::createSpool(const QString &spool, bool ownSpool, QString *error) {
    // Checked before anything is removed: a spool that a running download writes is never ours to
    // replace.
    if (m_reader != nullptr && m_reader->writes(spool)) {
        *error = QStringLiteral("Cannot write %1: another download writes it").arg(spool);
        return -1;
    }
    const QByteArray native = QFile::encodeName(spool);
    // What an earlier run of this download left behind is a plain file; a link, a folder or a FIFO
    // under the name never came from it.
    struct stat st {};
    if (ownSpool && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(native.constData()) != 0 && errno != ENOENT) {
        *error = QStringLiteral("Cannot remove %1: %2").arg(spool, errnoText(errno));
        return -1;
    }
    // A file the user's umask shapes, as any program's; made here or not at all, so an existing
    // file (another program's download in progress, say) is never emptied and a link never followed.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error =
            errno == EEXIST
                ? QStringLiteral("%1 already exists and was not made by this download; it is left as it is")
                      .arg(spool)
                : QStringLiteral("Cannot create %1: %2").arg(spool, errnoText(errno));
    }
    return fd;
}

int DownloaderIII::reopenSpool(const QString &spool) const {
    if (m_reader != nullptr && m_reader->writes(spool)) {
        return -1;
    }
    // Only the plain file of the user's own that an earlier run wrote, never through a link, and
    // long enough to hold every byte the point says it holds.
    const int fd = ::open(QFile::encodeName(spool).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size < m_resume.highestDone()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool DownloaderIII::releaseSpool(const QString &spool, QString *error) {
    if (spool.isEmpty() || (!ProbeMode && m_resume.usable())) {
        return true;
    }
    if (::unlink(QFile::encodeName(spool).constData()) != 0 && errno != ENOENT) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot remove %1: %2").arg(spool, errnoText(errno));
        }
        return false;
    }
    return true;
}

void DownloaderIII::dropPlaceholder() {
    if (m_placeholderFd < 0) {
        return;
    }
    // Only the very file made at the start, still empty: what the user or another program has
    // written or put there since stays.
    const QByteArray native = QFile::encodeName(m_placeholder);
    struct stat made {};
    struct stat named {};
    if (::fstat(m_placeholderFd, &made) == 0 && made.st_size == 0 &&
        ::lstat(native.constData(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == made.st_dev &&
        named.st_ino == made.st_ino) {
        ::unlink(native.constData());
    }
    keepPlaceholder();
}

void DownloaderIII::keepPlaceholder() {
    if (m_placeholderFd >= 0) {
        ::close(m_placeholderFd);
    }
    m_placeholderFd = -1;
    m_placeholder.clear();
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

bool DownloaderIII::startRead(int bodyFd, QString *error) {
    m_pending.clear();
    if (m_reader == nullptr) {
        if (bodyFd >= 0) {
            ::close(bodyFd);
        }
        *error = QStringLiteral("The URL reader has stopped");
        return false;
    }
    m_readId = bodyFd >= 0 ? m_reader->startInto(m_filename, m_url, bodyFd, m_spool, error, m_headers,
                                                 ReadRanges{m_connections, m_resume, {}})
                           : m_reader->start(m_filename, m_url, QString(), error, m_headers);
    return m_readId != 0;
}

bool DownloaderIII::stopRead(QString *error) {
    m_pending.clear();
    if (m_readId != 0 && m_reader != nullptr) {
        m_reader->cancelRead(m_readId);
    }
    m_readId = 0;
    const QString spool = m_spool;
    m_spool.clear();
    const bool released = releaseSpool(spool, error);
    dropPlaceholder();
    return released;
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
        Speed = averageSpeed(r.bytes - m_startBytes, LastTick - StartTick);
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
        releaseSpool(spool, nullptr);
        dropPlaceholder();
        emit DownloadError(r.error);
        return;
    }
    int replaceError = 0;
    if (!replaceTarget(nativeSpool, QFile::encodeName(m_filename), &replaceError)) {
        const QString error =
            QStringLiteral("Cannot replace %1: %2").arg(m_filename, errnoText(replaceError));
        ::unlink(nativeSpool.constData());
        dropPlaceholder();
        emit DownloadError(error);
        return;
    }
    keepPlaceholder(); // the body has taken its place
    emit DownloadComplete(m_fileSize);
}
