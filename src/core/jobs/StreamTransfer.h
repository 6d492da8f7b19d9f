#pragma once

#include "core/detect/StreamManifest.h"
#include "core/detect/StreamSpec.h"
#include "core/jobs/JobWorkers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class DashManifest;
class ManifestReader;
class QProcess;
class QSocketNotifier;
class QTimer;
class SegmentFetch;
class UrlReader;

// A stream job's transfer: reads the manifest (TransferStart::url, with the variants
// TransferStart::stream names), fetches every segment of the chosen video and audio into a spool
// folder beside the target ("<target>.parts"), and joins them with FFmpeg, without coding them
// again, into a working file that is renamed over the target when whole. The segments already in
// the folder are kept across Stop, failure and crash (resumeText() lists them), so a later run
// fetches only the rest. A live stream is recorded from the moment the transfer begins, the
// manifest read again as it grows, until finishNow() (Stop) joins what has come.
//
// Progress counts bytes, with the total scaled so that their share is the share of the stream's
// duration fetched; the speed is this run's bytes over its time.
class StreamTransfer : public Transfer {
    Q_OBJECT
public:
    // reader: the one the reads go through (none: UrlReader::shared()).
    explicit StreamTransfer(QObject *parent = nullptr, UrlReader *reader = nullptr);
    ~StreamTransfer() override;

    void begin(const TransferStart &start) override;
    void cancel() override;
    QString resumeText() const override;
    bool stopFinishes() const override { return m_live; }
    void finishNow() override;

    // The spool folder of a stream job whose target is target.
    static QString partsFolder(const QString &target);
    // Removes that folder and what it holds (the job goes from the list).
    static void removeParts(const QString &target);

private:
    // One segment (or initialization section) of one track, as fetched into the spool folder.
    struct Piece {
        QString file; // its name in the spool folder
        QUrl url;
        std::optional<ByteRange> range;
        SegmentKey key;
        double durationSeconds = 0; // 0 for an initialization section
        std::int64_t bytes = -1;    // once whole; -1 before
        bool discontinuity = false; // starts a run of its own when joined
        QString init;               // the file name of the initialization section it follows
        bool queued = false;        // handed to the fetch (or found whole) by this run
    };
    // What FFmpeg reads of one track while the pieces come: the pieces in order, each once it and
    // every one before it are whole.
    struct Feed {
        int fd = -1; // our end of the socket; -1 once everything is handed over
        QSocketNotifier *ready = nullptr;
        qsizetype next = 0;    // the next piece to hand over
        bool initDone = false; // the initialization section has gone first
        QFile current;         // the piece being handed over
        QByteArray pending;    // read from it, not yet taken by FFmpeg
        qsizetype at = 0;
    };
    void closeFeed(Feed &feed);
    void closeFeeds();

    struct Track {
        QString tag;   // "v" or "a": the prefix of its files
        QUrl playlist; // HLS: the media playlist (read again while live)
        qsizetype variant = -1;
        QList<Piece> pieces; // in play order; initialization sections are not in here
        QList<Piece> inits;
        std::uint64_t nextSequence = 0; // live: the first sequence number not yet taken
    };

    void readManifest(const QUrl &url, std::function<void(const QByteArray &)> then);
    void onManifest(const QByteArray &text);
    void chooseTracks(const StreamManifest &manifest);
    // Reads the media playlists of the tracks from index on (again, while live), then fetches.
    void readTrackPlaylists(int index);
    bool takeSegments(Track &track, const QList<StreamSegment> &segments);
    void startFetching();
    void queuePiece(Track &track, Piece &piece, qsizetype index);
    void onPieceDone(std::uint64_t number, std::int64_t bytes);
    void maybeJoin();
    // Joins every whole piece now (a live recording, a stream with discontinuities).
    void join();
    void addMaps(QStringList &maps, int input) const;
    // The output half of FFmpeg's arguments; sets m_working.
    QStringList outputArguments(const QStringList &maps);
    // Starts FFmpeg; inputs are descriptors it is to read as pipe:3, pipe:4, ... (closed here).
    void runJoin(QStringList arguments, const std::vector<int> &inputs);
    // A finished stream whose tracks each run without a break can be joined while it is fetched.
    bool feedable() const;
    void startFeed();
    void pumpFeeds();
    static bool appendFile(QFile &to, const QString &from);
    void refreshLive();
    void reportProgress(bool force = false);
    std::int64_t speed() const;
    void fail(const QString &reason);
    // Ends the manifest read, the live refreshes and the fetch of pieces.
    void stopReading();
    QString piecePath(const QString &file) const;

    UrlReader &m_reader;
    SegmentFetch *m_fetch;
    QTimer *m_liveTimer;
    QTimer *m_progressTimer;
    QProcess *m_join = nullptr;
    std::vector<std::unique_ptr<Feed>> m_feeds; // one per track while FFmpeg joins during the fetch
    QString m_working;                          // the joined file until it is renamed over the target

    TransferStart m_start;
    StreamSpec m_spec;
    QString m_folder;
    std::set<QString> m_done; // files in the spool folder known whole (kept in resumeText)
    QList<Track> m_tracks;
    QHash<std::uint64_t, std::pair<int, qsizetype>> m_numbers; // fetch number -> (track, piece; -1 - init)
    std::unique_ptr<DashManifest> m_dash;
    bool m_live = false;
    bool m_audioOnly = false;
    bool m_finishing = false; // live: Stop came, or the stream ended; join what is whole
    bool m_running = false;
    bool m_listed = false; // every track's segments have been listed once
    double m_refreshSeconds = 2;
    double m_duration = 0; // seconds, when the stream has an end

    // The one manifest read at a time (made when the spool folder is known) and what takes its text.
    ManifestReader *m_manifests = nullptr;
    std::function<void(const QByteArray &)> m_manifestThen;

    std::int64_t m_runBytes = 0; // fetched by this run
    std::int64_t m_reportedBytes = -1;
    QElapsedTimer m_runTime;
};
