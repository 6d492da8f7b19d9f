/*
 * Downloads queued stream segments through the shared UrlReader, at most m_connections at a time,
 * each into its file's ".tmp" neighbour and then into the file itself, decrypted when the piece
 * names a key. Keys are fetched once per key URL into an unnamed temporary file and kept in
 * m_keys; the piece that waited for a key goes back to the head of the queue once it arrives.
 * pump() is the only place reads start: after add, after each finish and on the retry timer. A
 * failed read is retried after a doubling pause up to kTries times; any other failure cancels
 * every read and raises failed.
 */
#include "core/transfer/SegmentFetch.h"

#include "core/transfer/SegmentCipher.h"
#include "core/transfer/UrlReader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxConnections = 16;
constexpr int kKeyBytes = 16;

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Every fetch reads under a name of its own, so that cancelling one touches no other reads.
QString uniqueName() {
    static std::atomic<unsigned> next{1};
    return QStringLiteral("stream-pieces-%1").arg(next++);
}

QString partialFile(const SegmentPiece &piece) {
    return piece.file + QStringLiteral(".tmp");
}

} // namespace

SegmentFetch::SegmentFetch(UrlReader &reader, QObject *parent)
    : QObject(parent), m_reader(reader), m_retryTimer(new QTimer(this)), m_name(uniqueName()) {
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &SegmentFetch::pump);
    // The reader is shared, so reports for reads of other users arrive here too; only ids in
    // m_reading are taken.
    connect(&m_reader, &UrlReader::progress, this,
            [this](std::uint64_t id, const QString &, qint64 bytes, qint64) {
                auto found = m_reading.find(id);
                if (found != m_reading.end()) {
                    found->bytes = bytes;
                    emit progressed();
                }
            });
    connect(&m_reader, &UrlReader::finished, this,
            [this](std::uint64_t id, const QString &, qint64, qint64, const QString &error) {
                if (m_reading.contains(id)) {
                    onFinished(id, error);
                }
            });
}

SegmentFetch::~SegmentFetch() {
    // cancel raises no signal, so destruction is silent.
    cancel();
}

void SegmentFetch::setConnections(int connections) {
    // Values outside 1 to 16 are clamped: 0 gives 1 and 40 gives 16. The new limit counts from the
    // next pump and stops no running read.
    m_connections = std::clamp(connections, 1, kMaxConnections);
}

std::uint64_t SegmentFetch::add(const SegmentPiece &piece) {
    const std::uint64_t number = m_nextNumber++;
    m_queue.push_back(Queued{number, piece, 0, 0});
    // Deferred to the event loop, so add never starts a read or raises failed while its caller is
    // still adding pieces.
    QTimer::singleShot(0, this, &SegmentFetch::pump);
    return number;
}

void SegmentFetch::cancel() {
    m_queue.clear();
    m_retryTimer->stop();
    // m_reading is emptied before the reads are cancelled, so a finish report for any of them,
    // whenever it comes, finds no entry and is ignored.
    const auto reading = std::exchange(m_reading, {});
    for (auto it = reading.begin(); it != reading.end(); ++it) {
        m_reader.cancelRead(it.key());
        Reading r = it.value();
        closeKey(r);
        // A key read wrote to no named file, so closing its copy of the descriptor is all there is
        // to drop.
        if (!r.key) {
            QFile::remove(partialFile(r.queued.piece));
        }
    }
}

std::int64_t SegmentFetch::bytesInFlight() const {
    std::int64_t sum = 0;
    for (const Reading &r : m_reading) {
        // Key reads are left out; only segment bytes are summed.
        if (!r.key) {
            sum += r.bytes;
        }
    }
    return sum;
}

void SegmentFetch::closeKey(Reading &reading) {
    if (reading.keyFd >= 0) {
        ::close(reading.keyFd);
        reading.keyFd = -1;
    }
}

void SegmentFetch::pump() {
    const std::int64_t now = nowMs();
    std::int64_t soonest = -1;
    // Pieces are taken in order, but one waiting for its next try lets those behind it go first.
    for (auto it = m_queue.begin(); it != m_queue.end() && m_reading.size() < m_connections;) {
        if (it->notBefore > now) {
            // The earliest time a waiting piece may go, so the retry timer can wake pump then.
            soonest = soonest < 0 ? it->notBefore : std::min(soonest, it->notBefore);
            ++it;
            continue;
        }
        // A piece whose key is being read waits for it rather than reading the key twice.
        const QString &keyUrl = it->piece.keyUrl;
        if (!keyUrl.isEmpty() && !m_keys.contains(keyUrl)) {
            const bool keyComing = std::any_of(m_reading.cbegin(), m_reading.cend(), [&](const Reading &r) {
                return r.key && r.queued.piece.keyUrl == keyUrl;
            });
            if (keyComing) {
                ++it;
                continue;
            }
        }
        Queued queued = std::move(*it);
        it = m_queue.erase(it);
        startRead(std::move(queued));
        // A fail() inside startRead has cleared both the queue and m_reading, which leaves the
        // loop's iterator invalid, so pump must stop here.
        if (m_queue.empty() && m_reading.isEmpty()) {
            return; // the read failed the whole fetch at once
        }
    }
    if (soonest >= 0 && !m_retryTimer->isActive()) {
        // A timer already running is left as it is; a delay of at least 1 ms is used even when
        // notBefore has just passed.
        m_retryTimer->start(static_cast<int>(std::max<std::int64_t>(soonest - now, 1)));
    }
}

void SegmentFetch::startRead(Queued queued) {
    const SegmentPiece &piece = queued.piece;
    QString error;
    Reading reading;
    std::uint64_t id = 0;
    // The first piece that needs a missing key reads the key instead and rides along in
    // reading.queued; it is queued again when the key arrives.
    if (!piece.keyUrl.isEmpty() && !m_keys.contains(piece.keyUrl)) {
        // The key goes to an unnamed file that nobody else can open and that is gone once closed:
        // it never lies on disk under a name.
        reading.key = true;
        const QString folder = QFileInfo(piece.file).absolutePath();
        const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // The duplicate keeps the unnamed file readable after fd goes to startInto; onFinished
        // reads the key back through it.
        const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0 || copy < 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            fail(QStringLiteral("Cannot make room for the stream's key in %1").arg(folder));
            return;
        }
        reading.keyFd = copy;
        id = m_reader.startInto(m_name, piece.keyUrl, fd, QString(), &error, m_headers);
        if (id == 0) {
            closeKey(reading);
        }
    } else {
        const QString partial = partialFile(piece);
        const int fd =
            ::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(QStringLiteral("Cannot write %1: %2").arg(partial, QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        ReadRanges ranges;
        ranges.range = piece.range;
        id = m_reader.startInto(m_name, piece.url, fd, partial, &error, m_headers, ranges);
    }
    // A read that cannot even start is not retried: it fails the whole fetch.
    if (id == 0) {
        fail(reading.key ? QStringLiteral("The stream's key cannot be fetched: %1").arg(error)
                         : QStringLiteral("A segment of the stream cannot be fetched: %1").arg(error));
        return;
    }
    reading.queued = std::move(queued);
    m_reading.insert(id, std::move(reading));
}

void SegmentFetch::onFinished(std::uint64_t id, const QString &error) {
    Reading reading = m_reading.take(id);
    if (reading.key) {
        // One byte more than a key is read, so a longer body is refused instead of cut: a 32-byte
        // body gives 17 and fails the check.
        QByteArray key(kKeyBytes + 1, '\0');
        // pread reads from offset 0 whatever the descriptor's current position.
        const ssize_t got = error.isEmpty() ? ::pread(reading.keyFd, key.data(), key.size(), 0) : -1;
        closeKey(reading);
        if (!error.isEmpty() || got != kKeyBytes) {
            const QString why = !error.isEmpty() ? error
                                                 : QStringLiteral("the server sent %1 bytes, not %2")
                                                       .arg(std::max<ssize_t>(got, 0))
                                                       .arg(kKeyBytes);
            retryOrFail(std::move(reading.queued), QStringLiteral("The stream's key"), why);
            return;
        }
        key.truncate(kKeyBytes);
        // Keys are kept by URL, so later pieces under the same key URL skip the key read.
        m_keys.insert(reading.queued.piece.keyUrl, key);
        // The piece itself goes first in line now.
        m_queue.push_front(std::move(reading.queued));
        pump();
        return;
    }
    if (!error.isEmpty()) {
        QFile::remove(partialFile(reading.queued.piece));
        retryOrFail(std::move(reading.queued), QStringLiteral("A segment of the stream"), error);
        return;
    }
    QString problem;
    // A piece that arrived but cannot be renamed or decrypted is not retried.
    if (!finishPiece(reading.queued, &problem)) {
        QFile::remove(partialFile(reading.queued.piece));
        fail(problem);
        return;
    }
    // The size reported is that of the final file, after any decryption.
    emit pieceDone(reading.queued.number, QFileInfo(reading.queued.piece.file).size());
    pump();
}

bool SegmentFetch::finishPiece(const Queued &queued, QString *error) {
    const SegmentPiece &piece = queued.piece;
    const QString partial = partialFile(piece);
    if (piece.keyUrl.isEmpty()) {
        // QFile::rename does not overwrite, so an earlier file at the name is removed first.
        QFile::remove(piece.file);
        if (!QFile::rename(partial, piece.file)) {
            *error = QStringLiteral("Cannot write %1").arg(piece.file);
            return false;
        }
        return true;
    }
    const QString plain = piece.file + QStringLiteral(".dec");
    // The key is in m_keys here: a piece with a key URL reaches a segment read only after its key
    // has been stored.
    const QString problem = SegmentCipher::decryptFile(partial, plain, m_keys.value(piece.keyUrl), piece.iv);
    // The ciphertext is removed whether or not decryption worked.
    QFile::remove(partial);
    if (!problem.isEmpty()) {
        QFile::remove(plain);
        *error = QStringLiteral("A segment of the stream cannot be decrypted: %1").arg(problem);
        return false;
    }
    QFile::remove(piece.file);
    if (!QFile::rename(plain, piece.file)) {
        QFile::remove(plain);
        *error = QStringLiteral("Cannot write %1").arg(piece.file);
        return false;
    }
    return true;
}

void SegmentFetch::retryOrFail(Queued queued, const QString &what, const QString &error) {
    ++queued.tries;
    if (queued.tries >= kTries) {
        fail(QStringLiteral("%1 cannot be fetched (%2 tries): %3").arg(what).arg(kTries).arg(error));
        return;
    }
    // The pause doubles with each try: kFirstPauseMs after the first failure, twice that after the
    // second, four times after the third.
    queued.notBefore = nowMs() + (static_cast<std::int64_t>(kFirstPauseMs) << (queued.tries - 1));
    // Back in its place at the head of the line: the join needs the pieces in order.
    m_queue.push_front(std::move(queued));
    pump();
}

void SegmentFetch::fail(const QString &reason) {
    cancel();
    // cancel raises nothing, so failed is the one signal the host gets, after every read has been
    // cancelled.
    emit failed(reason);
}
