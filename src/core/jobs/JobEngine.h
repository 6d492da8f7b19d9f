#pragma once

#include "core/jobs/Job.h"
#include "core/jobs/JobWorkers.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <set>

class JobStore;
class QTimer;

// What the new-download dialog hands over when the user presses "Download".
struct DownloadRequest {
    QString url;
    QString folder;   // ending in "/"
    QString name;     // target file name with its extension
    QString format;   // the chosen format entry
    QString sizeText; // the offered size, e.g. "3.25MB"
    bool startNow = true;
    QString stream; // a stream's manifest and chosen variants (StreamSpec's text); empty: a file
};

// What the convert-a-file dialog hands over when the user presses "Convert".
struct ConversionRequest {
    QString source; // the file to convert (full path)
    QString folder; // where the output goes, ending in "/"
    QString format;
};

// Owns every job: their records, the scheduler that starts waiting jobs when a slot is free, and
// the execution of each running job by a transfer and an encoder of its own. Views (the job list,
// the buttons) draw from the records and report user actions as calls; the engine tells them of
// every change by its signals. With a store, every change is kept, so the list survives a restart
// or a crash: jobs that were running or waiting come back waiting and are taken up again.
class JobEngine : public QObject {
    Q_OBJECT
public:
    // store may be null (nothing kept). deleteOriginal tells, when a conversion after a download
    // has finished, whether the downloaded file goes.
    JobEngine(JobWorkers workers, JobStore *store, QObject *parent = nullptr);
    ~JobEngine() override;

    // Loads the stored list (jobs that were running or waiting come back waiting). Call once,
    // before any other request; the jobs are then taken up by resume().
    void load();
    // Starts waiting jobs while slots are free.
    void resume();

    void setMaxJobs(int jobs);
    int maxJobs() const { return m_maxJobs; }
    // The most connections each download may use at once (1-16), from its next start on.
    void setConnections(int connections);
    int connections() const { return m_connections; }
    // Jobs holding a slot.
    int running() const { return static_cast<int>(m_runners.size()); }
    void setDeleteOriginal(std::function<bool()> deleteOriginal) {
        m_deleteOriginal = std::move(deleteOriginal);
    }
    // Where each launch of a download gets the browser's session headers for its URL. They are
    // asked for afresh at every start and restart and never kept with the job, so a job taken up
    // after a restart of the program has none until the browser fetches the URL again.
    using SessionHeaderSource = std::function<RequestHeaders(const QString &url)>;
    void setSessionHeaders(SessionHeaderSource source) { m_sessionHeaders = std::move(source); }
    // Why a download failed, as its row's tooltip says it: a site that refused a download sent
    // without the browser's session is asked to be played again.
    static QString failureText(const QString &reason, bool hadSessionHeaders);

    // A new download: started, queued or added stopped. Returns its key.
    QString addDownload(const DownloadRequest &request);
    // A new conversion of a file on disk; its output name is chosen and reserved now. Returns its
    // key, or empty text when the format is unknown.
    QString addConversion(const ConversionRequest &request);

    // Start (or restart) a job that does not run: it takes a free slot or waits for one.
    void start(const QString &key);
    // Stop a running job: its transfer or conversion ends, its slot goes to the next job. A live
    // stream's recording is finished instead: the job ends "Finished! " once its file is joined.
    void stop(const QString &key);
    // Remove a job from the list (stopping it first when it runs). Its files stay, except the
    // unfinished file of a download that has not finished.
    void remove(const QString &key);
    // The program ends: every job's work stops where it is, and the jobs keep the state they were
    // in (the store too), so the next start takes them up. Nothing starts or changes afterwards.
    void shutdown();

    const Job *find(const QString &key) const;
    bool contains(const QString &key) const { return m_jobs.contains(key); }
    // Keys from the top of the list.
    QStringList keys() const;
    int count() const { return static_cast<int>(m_jobs.size()); }
    // Whether a job has a worker (it holds a slot).
    bool isRunning(const QString &key) const { return m_runners.contains(key); }

    // How often a running job's progress is written to the store at most.
    static constexpr int kProgressWriteMs = 1000;
    // The pause between a finished transfer and its conversion, and before a file's conversion.
    static constexpr int kConvertAfterDownloadMs = 600;
    static constexpr int kConvertFileMs = 100;
    // A transfer that has brought no byte for this long shows " - " as its speed.
    static constexpr int kStallMs = 3000;

signals:
    // A job was added at the bottom of the list.
    void added(const QString &key);
    // A job's record changed.
    void changed(const QString &key);
    void removed(const QString &key);
    // A job ended: finished, failed (also a start that failed at once).
    void ended(const QString &key);
    // The store stopped keeping the list during the run (a full disk, say): why, once.
    void storeFailed(const QString &problem);

private:
    class Runner;

    Job *job(const QString &key);
    QString newKey() const;
    void insert(Job job);
    // Writes the job to the store (progress at most once a second) and tells the views.
    void commit(const QString &key, bool progressOnly = false);
    void setWaiting(Job &job, bool waiting);
    // Takes a slot for the job and starts its work; false when no slot is free.
    bool launch(const QString &key);
    void finish(const QString &key, JobState state, const QString &failure = QString());
    void releaseSlot(const QString &key);
    // Takes what the job's running transfer says its unfinished file holds into the record.
    void takeResumePoint(Job &job);
    void scheduleNext();
    void checkStore();
    void checkStalls();

    // Reports of a running job's workers.
    void onTransferProgress(const QString &key, std::int64_t bytes, std::int64_t total, std::int64_t speed);
    void onTransferFinished(const QString &key, const QString &file);
    // Gives the runner its encoder and converts source after delayMs (outputName: reserved earlier,
    // or empty to choose one then).
    void convertLater(const QString &key, Runner *runner, const QString &source, const QString &outputName,
                      int delayMs);
    void onEncoderProgress(const QString &key, std::int32_t total, std::int32_t position);
    void onEncoderDone(const QString &key, const QString &output);

    JobWorkers m_workers;
    JobStore *m_store;
    std::function<bool()> m_deleteOriginal;
    SessionHeaderSource m_sessionHeaders;
    int m_maxJobs = 3;
    int m_connections = 1;

    QHash<QString, Job> m_jobs;
    std::map<std::int64_t, QString> m_order; // position -> key
    std::set<std::int64_t> m_waiting;        // positions of the jobs waiting for a slot
    QHash<QString, QPointer<Runner>> m_runners;
    QHash<QString, std::int64_t> m_lastWrite; // when a job's progress was last written (ms)
    // Jobs whose transfer got under way before, in this run of the program or (those taken up
    // again) in the last one: an unfinished file they left behind is theirs to replace.
    QSet<QString> m_ranBefore;
    std::int64_t m_nextPosition = 1;
    bool m_storeFailed = false; // said already, or known at start
    bool m_shutDown = false;
    QTimer *m_stallCheck;
};
