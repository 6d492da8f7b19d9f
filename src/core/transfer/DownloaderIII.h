#pragma once

#include "core/settings/Currency.h"
#include "core/transfer/RequestHeaders.h"
#include "core/transfer/ResumePoint.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

class UrlReader;

// Fetches one URL in the background and reports to its host through four events. An instance
// serves one purpose: a size probe (GetURLFileSize), which stops as soon as a report knows the
// total, or a download (BeginDownload).
//
// A download streams into a spool file beside its target (target + ".part") and, on success, the
// spool is renamed over the target in one step. After a failure or a cancel the spool stays when
// its bytes are known good (resumePoint() says what it holds, and a later BeginDownload given that
// point goes on from there); otherwise it is removed. The target is created empty at the start
// when it is new and is not touched again until the transfer has succeeded, so it always holds
// either its old content or exactly the new body; a new target's empty file goes again when the
// download ends without success, unless someone else has put something there meanwhile.
//
// A large body from a server that serves ranges is fetched over several connections at once
// (setConnections), each writing its part of the spool.
//
// Neither file is ever written through a name: the spool is made anew (never an existing file, a
// symbolic link, a folder or a FIFO that happens to carry its name, which may be another program's
// download in progress or a trap in a shared folder), a target that is a symbolic link is refused,
// and the finished spool replaces whatever is at the target's name in one rename.
//
// Hosts may re-enter the control from its event handlers (cancel, start again) and may let
// pending events run there: reports of a read that has been cancelled or replaced are dropped,
// and reports of one read reach the host strictly one after the other, in order.
class DownloaderIII : public QObject {
    Q_OBJECT
public:
    // Runs its reads on the program's shared reader.
    explicit DownloaderIII(QObject *parent = nullptr);
    explicit DownloaderIII(UrlReader &reader, QObject *parent = nullptr);
    // A read still running is cancelled and its spool removed, without events.
    ~DownloaderIII() override;

    // Starts a size probe of sURL: the total arrives through DownloadProgress, whose handler
    // reads FileSize() and URL(). A probe never raises DownloadComplete. headers: the browser's
    // session headers for the URL (UrlReader::start), when known.
    void GetURLFileSize(const QString &sURL, const RequestHeaders &headers = {});
    // Starts downloading sURL into the file sFileName (a full path). An existing spool is left
    // alone and the download refused, unless ownSpool says that an earlier run of this same
    // download made it: then the download goes on from resume (what that run's resumePoint()
    // said) when the spool still fits it, and otherwise a spool that is a plain file is replaced.
    // headers as for a probe.
    void BeginDownload(const QString &sURL, const QString &sFileName, bool ownSpool = false,
                       const RequestHeaders &headers = {}, const ResumePoint &resume = {});
    // Ends the current read: the spool stays when resumePoint() is usable and is removed
    // otherwise; the target is left as the start left it. Raises DownloadCancelled and answers
    // true; on a failure raises DownloadError and answers false.
    bool CancelAllDownload(bool Abort);

    // The most connections a download started from now on may use at once (1-16).
    void setConnections(int connections);
    int connections() const { return m_connections; }
    // What the spool of the current or last download holds; usable() when a later run may go on
    // from it.
    ResumePoint resumePoint() const { return m_resume; }
    // Removes target's spool when it is a plain file (what unfinished runs of a download of target
    // have left).
    static void removeSpool(const QString &target);

    // Whether a read is under way (started and not yet ended).
    bool Busy() const { return m_readId != 0; }

    QString URL() const { return m_url; }
    // The read name: the target file of a download, a generated name for a probe.
    QString Filename() const { return m_filename; }
    // The total size of the latest report; 0 while unknown.
    Currency FileSize() const { return m_fileSize; }

    std::int32_t Speed = 0; // average bytes per millisecond since BeginDownload
    bool Aborted = false;   // the last cancel was a user abort
    bool Cancelled = false; // the current read was cancelled; reset by each start

    // The spool file a download of target writes before it is complete.
    static QString spoolFile(const QString &target);
    // bytes / elapsedMs rounded to a whole number, halves to even; elapsedMs must be above 0.
    static std::int32_t averageSpeed(std::int64_t bytes, std::int64_t elapsedMs);
    // The millisecond tick source (a monotonic clock unless replaced, as tests do).
    void setTickSource(std::function<std::int64_t()> ticks) { m_ticks = std::move(ticks); }

signals:
    void DownloadProgress(Currency CurBytes);
    void DownloadComplete(Currency MaxBytes);
    void DownloadCancelled(Currency CurBytes);
    void DownloadError(const QString &strError);

private:
    struct Report {
        std::uint64_t id = 0;
        QString name;
        qint64 bytes = 0;
        qint64 total = 0;
        bool finished = false;
        QString error;
    };

    void onReaderProgress(std::uint64_t id, const QString &name, qint64 bytes, qint64 total);
    void onReaderFinished(std::uint64_t id, const QString &name, qint64 bytes, qint64 total,
                          const QString &error);
    void queue(Report report);
    void drain();
    void handleProgress(const Report &r);
    void handleFinished(const Report &r);
    // Cancels the current read, if any, and removes its spool and the target's placeholder. False
    // with error set when the spool cannot be removed.
    bool stopRead(QString *error = nullptr);
    // Starts the read, into bodyFd (taken over) for a download or into nothing (-1) for a probe.
    bool startRead(int bodyFd, QString *error);
    // Makes sure the target may be written and creates it empty when it is new (the placeholder).
    bool prepareTarget(QString *error);
    // Creates the spool anew; its descriptor, or -1 with error set.
    int createSpool(const QString &spool, bool ownSpool, QString *error);
    // Opens the spool an earlier run left for going on from m_resume; -1 when it does not fit
    // (gone, replaced, shorter than what it must hold), and the download then starts over.
    int reopenSpool(const QString &spool) const;
    // Lets go of the spool of a read that has ended or is stopped: kept when its bytes are
    // known good, removed otherwise. False with error set when it cannot be removed.
    bool releaseSpool(const QString &spool, QString *error);
    // Removes the placeholder if it is still the empty file this download made.
    void dropPlaceholder();
    // Lets go of the placeholder without removing it (the body has taken its place).
    void keepPlaceholder();

    QPointer<UrlReader> m_reader;
    std::function<std::int64_t()> m_ticks;

    QString m_url;
    RequestHeaders m_headers; // for the current read only
    QString m_filename;
    Currency m_fileSize;
    Currency CurrentBytes;
    bool ProbeMode = false;
    std::int64_t StartTick = 0;
    std::int64_t LastTick = 0;

    int m_connections = 1;
    ResumePoint m_resume;       // what the spool holds (the latest report)
    qint64 m_startBytes = 0;    // what it held when the read started: the speed counts the rest
    std::uint64_t m_readId = 0; // the running read; 0 when none
    QString m_spool;            // its spool file, made by this download; empty for a probe
    // The empty target this download made, while nothing has replaced it (empty: none). It is held
    // open meanwhile: a file can then be recognised as that very one by its device and inode,
    // which no other file can be given while this one lives.
    QString m_placeholder;
    int m_placeholderFd = -1;
    std::deque<Report> m_pending;
    bool m_draining = false;
};
