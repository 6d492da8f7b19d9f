#pragma once

#include "core/transfer/RequestHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

class QTimer;
class UrlReader;

// One piece of a stream to fetch into a file of its own: a segment, an initialization section.
struct SegmentPiece {
    QString url;
    // Only these bytes of the resource: first byte and length (above 0). None: all of it.
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    // AES-128 (CBC, PKCS#7): where the 16-byte key is fetched, and the IV. Empty: not encrypted.
    QString keyUrl;
    QByteArray iv;
    // Where the piece goes once it is whole (and decrypted); a full path. Until then it is read
    // into file + ".tmp", which a cancel or a failure removes.
    QString file;
};

// Fetches the pieces of a stream, up to a number at once over the reader's kept-alive
// connections, in the order they were added. Each piece is tried a few times with a growing
// pause before its failure ends the whole fetch; the others go on meanwhile. Keys are fetched once
// per URL and live in memory only. A piece is never in its file unless it is whole, so a later
// run may take every such file as done.
class SegmentFetch : public QObject {
    Q_OBJECT
public:
    // How often a piece is tried before it fails the fetch, and the pause before the second try
    // (it doubles for each further one).
    static constexpr int kTries = 5;
    static constexpr int kFirstPauseMs = 250;

    explicit SegmentFetch(UrlReader &reader, QObject *parent = nullptr);
    ~SegmentFetch() override;

    // The browser's session headers, sent with every request (pieces and keys).
    void setHeaders(const RequestHeaders &headers) { m_headers = headers; }
    // The most reads at once (1 to 16).
    void setConnections(int connections);

    // Queues a piece and answers its number, by which pieceDone() names it.
    std::uint64_t add(const SegmentPiece &piece);
    // Drops what is queued and stops what is being read (its unfinished file removed). Nothing is
    // reported afterwards until add() is called again.
    void cancel();

    // Pieces queued or being read.
    int pending() const { return static_cast<int>(m_queue.size() + m_reading.size()); }
    // Bytes of the pieces being read, so far.
    std::int64_t bytesInFlight() const;

signals:
    // A piece is whole in its file, bytes long (after decryption).
    void pieceDone(std::uint64_t number, std::int64_t bytes);
    // A piece or its key failed on every try: reason says which and why. Everything else the
    // fetch had is dropped as by cancel(); the files of pieces done stay.
    void failed(const QString &reason);
    // Bytes read so far changed (at most every 50 ms per read).
    void progressed();

private:
    struct Queued {
        std::uint64_t number = 0;
        SegmentPiece piece;
        int tries = 0;
        std::int64_t notBefore = 0; // msecs since epoch: not tried again before this
    };
    struct Reading {
        Queued queued;
        std::int64_t bytes = 0;
        bool key = false; // reads the key of the piece, not the piece
        int keyFd = -1;   // the key read's unnamed file (a copy of the descriptor the read owns)
    };

    void pump();
    void startRead(Queued queued);
    void onFinished(std::uint64_t id, const QString &error);
    void retryOrFail(Queued queued, const QString &what, const QString &error);
    bool finishPiece(const Queued &queued, QString *error);
    void fail(const QString &reason);
    void closeKey(Reading &reading);

    UrlReader &m_reader;
    RequestHeaders m_headers;
    int m_connections = 1;
    std::deque<Queued> m_queue;
    QHash<std::uint64_t, Reading> m_reading; // by read id
    QHash<QString, QByteArray> m_keys;       // by key URL
    std::uint64_t m_nextNumber = 1;
    QTimer *m_retryTimer;
    QString m_name; // the reads' name with the reader
};
