/*
 * Runs the job list: records live in m_jobs by key, m_order maps list positions to keys and
 * m_waiting holds the positions of queued jobs. launch gives a job a Runner in m_runners, one of
 * at most m_maxJobs slots; the runner drives a transfer and then, when the format asks for it, an
 * encoder. Each report is checked against the runner still registered for its key, so stopped work
 * changes nothing. finish and stop free the slot, scheduleNext refills it, and every change goes
 * through commit to the store and the changed signal.
 */
#include "core/jobs/JobEngine.h"

#include "core/jobs/JobRules.h"
#include "core/jobs/JobStore.h"
#include "core/settings/Naming.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>

#include <algorithm>

namespace {

// Milliseconds on a monotonic clock started at the first call; only differences between readings
// are used.
std::int64_t nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

} // namespace

// The work of one running job: its transfer, then (when a format was chosen) its encoder. It
// holds the job's slot; when the job ends or stops it is deleted later, since a conversion may
// still be on the stack.
class JobEngine::Runner : public QObject {
public:
    explicit Runner(QObject *parent) : QObject(parent) {}

    void halt() {
        if (timer) {
            timer->stop();
        }
        if (transfer) {
            transfer->cancel();
        }
        if (encoder) {
            encoder->stop();
        }
    }

    Transfer *transfer = nullptr;
    Encoder *encoder = nullptr;
    QTimer *timer = nullptr;  // the pause before the conversion
    // -1, so the first report, even of zero bytes, counts as growth and restarts the stall clock.
    std::int64_t bytes = -1;  // the transfer's bytes at its last report
    std::int64_t bytesAt = 0; // when they last grew (ms)
};

// m_storeFailed starts true when the store already has a problem, so checkStore never raises
// storeFailed for that one.
JobEngine::JobEngine(JobWorkers workers, JobStore *store, QObject *parent)
    : QObject(parent), m_workers(std::move(workers)), m_store(store),
      m_storeFailed(store && !store->problem().isEmpty()), m_stallCheck(new QTimer(this)) {
    // Checking three times per stall period notices a stall about a third of kStallMs after it
    // passes, at most.
    m_stallCheck->setInterval(kStallMs / 3);
    connect(m_stallCheck, &QTimer::timeout, this, &JobEngine::checkStalls);
}

void JobEngine::checkStalls() {
    const std::int64_t now = nowMs();
    for (auto it = m_runners.cbegin(); it != m_runners.cend(); ++it) {
        const Runner *runner = it.value().data();
        Job *j = job(it.key());
        // Only a Downloading job not already marked, whose bytes have not grown for kStallMs, is
        // marked; onTransferProgress clears the mark when bytes grow.
        if (runner && runner->transfer && j && j->state == JobState::Downloading && j->speed >= 0 &&
            now - runner->bytesAt >= kStallMs) {
            j->speed = -1; // shown as " - " until bytes come again
            commit(it.key(), true);
        }
    }
    // The timer stops itself once nothing runs; launch starts it again.
    if (m_runners.isEmpty()) {
        m_stallCheck->stop();
    }
}

void JobEngine::checkStore() {
    // storeFailed is raised at most once: later problems find m_storeFailed already set.
    if (m_store && !m_storeFailed && !m_store->problem().isEmpty()) {
        m_storeFailed = true;
        emit storeFailed(m_store->problem());
    }
}

JobEngine::~JobEngine() {
    shutdown();
    // The runners go while the records they report to are still here.
    qDeleteAll(children());
}

void JobEngine::shutdown() {
    if (!m_shutDown) {
        // Where each download has come is kept, so the next start goes on from there.
        for (auto it = m_runners.cbegin(); it != m_runners.cend(); ++it) {
            Job *j = job(it.key());
            if (j && j->action == JobAction::Download) {
                takeResumePoint(*j);
                if (m_store) {
                    m_store->put(*j);
                }
            }
        }
    }
    m_shutDown = true;
    // Reports of the work stopped here (an encoder that dies of it, say) find no runner and change
    // nothing.
    const auto runners = m_runners;
    // The map is emptied before any runner halts, so reports raised while halting fail the
    // current() checks set up in launch and convertLater.
    m_runners.clear();
    for (const QPointer<Runner> &runner : runners) {
        if (Runner *r = runner.data()) {
            r->halt();
        }
    }
}

void JobEngine::load() {
    if (!m_store) {
        return;
    }
    // Records repeating a key already loaded, or having no key, are skipped.
    for (Job job : m_store->load()) {
        if (m_jobs.contains(job.key) || job.key.isEmpty()) {
            continue;
        }
        if (isActive(job.state)) {
            // The program ended (or crashed) while the job ran or waited: it waits again. A
            // conversion cut short leaves an output that is worth nothing.
            if (job.action == JobAction::Download && job.state == JobState::Converting &&
                job.name != job.originalName && !job.name.isEmpty()) {
                // Such a download is Converting under a name other than its original only after
                // onEncoderProgress took the encoder's output name.
                QFile::remove(job.folder + job.name);
            }
            job.state = JobState::Pending;
            job.percent = 0;
            job.fraction = 0;
            job.speed = 0;
            job.convertTotal = 0;
            job.convertPosition = 0;
            if (job.action == JobAction::Download) {
                job.name = job.originalName;
                job.outputBytes = -1;
            }
            m_store->put(job);
            m_ranBefore.insert(job.key); // a crash leaves its unfinished file behind
        } else if (job.action == JobAction::Download && !job.resume.isEmpty()) {
            m_ranBefore.insert(job.key); // stopped or failed with its unfinished file kept
        }
        // New jobs get positions past every loaded one, so they sort after them.
        m_nextPosition = std::max(m_nextPosition, job.position + 1);
        m_order.emplace(job.position, job.key);
        // Jobs that were active are Pending by now and queue too; nothing starts until resume
        // calls scheduleNext.
        if (job.state == JobState::Pending) {
            m_waiting.insert(job.position);
        }
        m_jobs.insert(job.key, std::move(job));
    }
}

void JobEngine::resume() {
    scheduleNext();
}

void JobEngine::setConnections(int connections) {
    // For example 0 becomes 1 and 20 becomes 16; each transfer launched afterwards gets the value.
    m_connections = std::clamp(connections, 1, 16);
}

void JobEngine::setMaxJobs(int jobs) {
    m_maxJobs = std::max(1, jobs);
    // Raising the limit starts waiting jobs at once.
    scheduleNext();
}

Job *JobEngine::job(const QString &key) {
    const auto it = m_jobs.find(key);
    return it == m_jobs.end() ? nullptr : &it.value();
}

const Job *JobEngine::find(const QString &key) const {
    const auto it = m_jobs.constFind(key);
    return it == m_jobs.constEnd() ? nullptr : &it.value();
}

QStringList JobEngine::keys() const {
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(m_order.size()));
    for (const auto &[position, key] : m_order) {
        keys << key;
    }
    return keys;
}

QString JobEngine::newKey() const {
    // JobRules::JobKey gets the time of day and a test for keys already in use.
    return JobRules::JobKey(QTime::currentTime(), [this](const QString &k) { return m_jobs.contains(k); });
}

void JobEngine::insert(Job job) {
    // Position and creation time are always set here, whatever the caller put in them.
    job.position = m_nextPosition++;
    job.created = QDateTime::currentDateTimeUtc();
    const QString key = job.key;
    m_order.emplace(job.position, key);
    if (job.state == JobState::Pending) {
        m_waiting.insert(job.position);
    }
    if (m_store) {
        m_store->put(job);
        checkStore();
    }
    m_jobs.insert(key, std::move(job));
    emit added(key);
}

void JobEngine::commit(const QString &key, bool progressOnly) {
    const Job *j = find(key);
    if (!j) {
        return;
    }
    if (m_shutDown) {
        return; // the list stays as the program left it
    }
    if (m_store) {
        const std::int64_t now = nowMs();
        auto last = m_lastWrite.find(key);
        // Full commits always write. A progress commit writes only when kProgressWriteMs have
        // passed since this key's last write: with that write at t, a report at t +
        // kProgressWriteMs - 1 updates the row but not the store.
        if (!progressOnly || last == m_lastWrite.end() || now - last.value() >= kProgressWriteMs) {
            m_store->put(*j);
            m_lastWrite.insert(key, now);
            checkStore();
        }
    }
    emit changed(key);
}

void JobEngine::setWaiting(Job &job, bool waiting) {
    if (waiting) {
        job.state = JobState::Pending;
        m_waiting.insert(job.position);
    } else {
        // Leaving the queue does not change the state; the caller sets it.
        m_waiting.erase(job.position);
    }
}

QString JobEngine::addDownload(const DownloadRequest &request) {
    Job job;
    job.key = newKey();
    job.action = JobAction::Download;
    job.url = request.url;
    job.folder = request.folder;
    job.name = request.name;
    job.originalName = request.name;
    job.format = request.format;
    job.sizeText = request.sizeText;
    job.stream = request.stream;
    const bool slot = running() < m_maxJobs;
    // Not starting gives Cancelled; a free slot gives Connecting and a launch; otherwise the job
    // queues as Pending.
    job.state = !request.startNow ? JobState::Cancelled : slot ? JobState::Connecting : JobState::Pending;
    const QString key = job.key;
    insert(std::move(job));
    if (slot && request.startNow) {
        launch(key);
    }
    return key;
}

QString JobEngine::addConversion(const ConversionRequest &request) {
    // A throwaway encoder picks the output name now; an empty name means no job is made and an
    // empty key is returned.
    Encoder *encoder = m_workers.encoder(this);
    const QString name = encoder->reserve(request.format, request.source, request.folder);
    delete encoder;
    if (name.isEmpty()) {
        return {};
    }
    Job job;
    job.key = newKey();
    job.action = JobAction::Convert;
    job.sourceFile = request.source;
    job.folder = request.folder;
    job.name = name;
    job.format = request.format;
    job.sizeText = JobRules::WholeSizeText(QFileInfo(request.source).size());
    const bool slot = running() < m_maxJobs;
    job.state = slot ? JobState::Preparing : JobState::Pending;
    const QString key = job.key;
    insert(std::move(job));
    if (slot) {
        launch(key);
    }
    return key;
}

void JobEngine::start(const QString &key) {
    Job *j = job(key);
    // A running job is left as it is.
    if (!j || m_runners.contains(key)) {
        return;
    }
    // A restart shows the job as it was made: its first name and size, no failure.
    j->failure.clear();
    j->percent = 0;
    j->fraction = 0;
    j->speed = 0;
    j->convertTotal = 0;
    j->convertPosition = 0;
    j->outputBytes = -1;
    if (j->action == JobAction::Download) {
        j->name = j->originalName;
    }
    // The job queues as Pending and launch takes it out when a slot is free; when launch refuses,
    // only the commit below records the Pending state.
    setWaiting(*j, true);
    if (!launch(key)) {
        commit(key);
    }
}

bool JobEngine::launch(const QString &key) {
    Job *j = job(key);
    // Refused after shutdown, for an unknown or running job, or when every slot is taken; the
    // queue is then left untouched.
    if (m_shutDown || !j || running() >= m_maxJobs || m_runners.contains(key)) {
        return false;
    }
    setWaiting(*j, false);
    auto *runner = new Runner(this);
    runner->bytesAt = nowMs();
    m_runners.insert(key, runner);
    if (!m_stallCheck->isActive()) {
        m_stallCheck->start();
    }
    const QPointer<Runner> self(runner);
    // True only while this runner exists and is still the one registered for the key; after a stop
    // and a restart a new runner replaces it, so the old work's reports are dropped.
    const auto current = [this, key, self] { return self && m_runners.value(key) == self; };

    if (j->action == JobAction::Convert) {
        j->state = JobState::Preparing;
        commit(key);
        // A conversion of a file on disk has no transfer: after kConvertFileMs it converts to the
        // name reserved when the job was added.
        convertLater(key, runner, j->sourceFile, j->name, kConvertFileMs);
        return true;
    }

    j->state = JobState::Connecting;
    j->speed = 0;
    commit(key);
    // A job with stream text uses the stream worker when one is provided; otherwise the plain
    // transfer runs.
    runner->transfer =
        !j->stream.isEmpty() && m_workers.stream ? m_workers.stream(runner) : m_workers.transfer(runner);
    connect(runner->transfer, &Transfer::progress, this,
            [=, this](std::int64_t bytes, std::int64_t total, std::int64_t speed) {
                if (current()) {
                    onTransferProgress(key, bytes, total, speed);
                }
            });
    connect(runner->transfer, &Transfer::finished, this, [=, this](const QString &file) {
        if (current()) {
            onTransferFinished(key, file);
        }
    });
    const RequestHeaders headers = m_sessionHeaders ? m_sessionHeaders(j->url) : RequestHeaders();
    // Whether session headers were sent decides how a 401 or 403 failure is worded by failureText.
    const bool hadHeaders = !headers.isEmpty();
    connect(runner->transfer, &Transfer::failed, this, [=, this](const QString &reason) {
        if (current()) {
            finish(key, JobState::Failed, failureText(reason, hadHeaders));
        }
    });
    TransferStart start;
    start.url = j->url;
    start.target = j->folder + j->name;
    // Only a job that got under way before, in this run or one recorded by load, is handed its
    // kept resume text.
    start.ownSpool = m_ranBefore.contains(key);
    start.resume = start.ownSpool ? j->resume : QString();
    start.headers = headers;
    start.connections = m_connections;
    start.stream = j->stream;
    runner->transfer->begin(start);
    // begin may already have ended the job through its own reports, removing the runner; the job
    // is then not marked as having run.
    if (current()) {
        m_ranBefore.insert(key); // it got under way: what it leaves behind is its own from now on
    }
    return true;
}

void JobEngine::onTransferProgress(const QString &key, std::int64_t bytes, std::int64_t total,
                                   std::int64_t speed) {
    Job *j = job(key);
    Runner *runner = m_runners.value(key);
    if (!j || !runner) {
        return;
    }
    // Refreshed on every report, so a stop, failure or shutdown saves a recent resume point.
    takeResumePoint(*j);
    if (bytes != runner->bytes) {
        runner->bytes = bytes;
        runner->bytesAt = nowMs();
        // A negative speed is the stall mark from checkStalls; growth clears it.
        if (j->speed < 0) {
            j->speed = speed; // moving again
            commit(key, true);
        }
    }
    if (total <= 0) {
        // A live recording has no total: its row says it is under way and counts the bytes, its
        // share left as it is. A file waits for its total.
        constexpr std::int64_t kCountStep = 64 * 1024;
        // A stream's row updates on its first bytes and then after each further 65536: with 100000
        // shown, the next update needs at least 165536.
        if (!j->stream.isEmpty() && bytes > 0 &&
            (j->state != JobState::Downloading || bytes - j->completedBytes >= kCountStep)) {
            j->state = JobState::Downloading;
            j->speed = speed;
            j->completedBytes = bytes;
            commit(key, true);
        }
        return;
    }
    // ProgressStep gives a percentage only when it has moved far enough from the one last shown;
    // smaller moves leave row and store alone.
    const auto percent =
        JobRules::ProgressStep(static_cast<double>(bytes), static_cast<double>(total), j->percent);
    if (!percent) {
        return;
    }
    j->percent = *percent;
    // For example 3000000 of 12000000 bytes gives 0.25.
    j->fraction = static_cast<double>(bytes) / static_cast<double>(total);
    j->state = JobState::Downloading;
    j->speed = speed;
    j->completedBytes = bytes;
    commit(key, true);
}

void JobEngine::onTransferFinished(const QString &key, const QString &file) {
    Job *j = job(key);
    Runner *runner = m_runners.value(key);
    if (!j || !runner) {
        return;
    }
    j->resume.clear(); // the file is whole
    // Without a conversion the job ends here with the file's size; a conversion first needs the
    // downloaded file on disk.
    if (JobRules::CompletionFor(file, j->format) != JobRules::Completion::Convert) {
        j->completedBytes = QFileInfo(file).size();
        finish(key, JobState::Finished);
        return;
    }
    if (!QFileInfo::exists(file)) {
        finish(key, JobState::Failed, QStringLiteral("The downloaded file is missing: ") + file);
        return;
    }
    // The row keeps its last transfer state until the encoder reports.
    j->speed = 0;
    // No output name is given here; the row's name follows the encoder's outputName once it
    // reports.
    convertLater(key, runner, file, QString(), kConvertAfterDownloadMs);
}

void JobEngine::convertLater(const QString &key, Runner *runner, const QString &source,
                             const QString &outputName, int delayMs) {
    // The encoder and the delay timer are the runner's children, so they go when the runner is
    // deleted.
    runner->encoder = m_workers.encoder(runner);
    const QPointer<Runner> self(runner);
    const auto current = [this, key, self] { return self && m_runners.value(key) == self; };
    connect(runner->encoder, &Encoder::progress, this, [=, this](std::int32_t total, std::int32_t position) {
        if (current()) {
            onEncoderProgress(key, total, position);
        }
    });
    connect(runner->encoder, &Encoder::done, this, [=, this](const QString &output) {
        if (current()) {
            onEncoderDone(key, output);
        }
    });
    connect(runner->encoder, &Encoder::failed, this, [=, this](const QString &reason) {
        if (current()) {
            finish(key, JobState::Failed, reason);
        }
    });
    runner->timer = new QTimer(runner);
    runner->timer->setSingleShot(true);
    // With the runner as context, the timeout never fires after the runner is deleted; the checks
    // inside catch a job removed or a runner replaced during the delay.
    connect(runner->timer, &QTimer::timeout, runner, [this, key, self, source, outputName] {
        const Job *c = find(key);
        Runner *r = self.data();
        if (r && c && m_runners.value(key) == r) {
            // Returns when the conversion has ended.
            r->encoder->convert(c->format, source, c->folder, outputName);
        }
    });
    runner->timer->start(delayMs);
}

void JobEngine::onEncoderProgress(const QString &key, std::int32_t total, std::int32_t position) {
    Job *j = job(key);
    Runner *runner = m_runners.value(key);
    if (!j || !runner || !runner->encoder) {
        return;
    }
    j->state = JobState::Converting;
    j->convertTotal = total;
    j->convertPosition = position;
    j->speed = 0;
    // The row takes the encoder's output name as soon as there is one; only a conversion of a file
    // on disk shows the bytes written, a download keeps its transfer's bytes.
    const QString output = runner->encoder->outputName();
    if (!output.isEmpty()) {
        j->name = output;
        if (j->action == JobAction::Convert) {
            j->completedBytes = runner->encoder->writtenBytes();
        }
    }
    commit(key, true);
}

void JobEngine::onEncoderDone(const QString &key, const QString &output) {
    Job *j = job(key);
    if (!j) {
        return;
    }
    const std::int64_t size = QFileInfo(output).size();
    // Keeps the part after the last '/': "/v/clip.mp4" gives "clip.mp4", and text without '/'
    // stays whole since lastIndexOf gives -1.
    j->name = output.mid(output.lastIndexOf(QLatin1Char('/')) + 1);
    j->completedBytes = size;
    j->outputBytes = size;
    // The downloaded original is removed only for a download, and only when the m_deleteOriginal
    // callback is set and returns true.
    if (j->action == JobAction::Download && m_deleteOriginal && m_deleteOriginal()) {
        QFile::remove(j->folder + j->originalName);
    }
    finish(key, JobState::Finished);
}

void JobEngine::takeResumePoint(Job &j) {
    const Runner *runner = m_runners.value(j.key).data();
    // Without a running transfer the saved resume text stays as it was.
    if (runner && runner->transfer) {
        j.resume = runner->transfer->resumeText();
    }
}

void JobEngine::releaseSlot(const QString &key) {
    // The runner leaves m_runners before it halts, so reports raised by halting fail the current()
    // check.
    if (Runner *runner = m_runners.take(key).data()) {
        runner->halt();
        runner->deleteLater();
    }
}

QString JobEngine::failureText(const QString &reason, bool hadSessionHeaders) {
    // The reader words an HTTP failure "HTTP error 403 Forbidden".
    static const QRegularExpression refused(QStringLiteral("^HTTP error (401|403)\\b"));
    const QRegularExpressionMatch m = refused.match(reason);
    // Advice about the browser session replaces the reason only for a 401 or 403 sent without
    // session headers: "HTTP error 403 Forbidden" gives the advice with "(HTTP 403)". \b keeps
    // "HTTP error 4031" from matching.
    if (hadSessionHeaders || !m.hasMatch()) {
        return reason;
    }
    return QStringLiteral("The site refused the download (HTTP %1). Play the page again in the browser so "
                          "Vidtrawl gets its session, then Start.")
        .arg(m.captured(1));
}

void JobEngine::finish(const QString &key, JobState state, const QString &failure) {
    Job *j = job(key);
    if (!j) {
        return;
    }
    if (state == JobState::Failed) {
        // Taken before releaseSlot drops the runner and its transfer.
        takeResumePoint(*j);
    }
    j->state = state;
    j->failure = failure;
    j->speed = 0;
    j->finished = QDateTime::currentDateTimeUtc();
    releaseSlot(key);
    commit(key);
    scheduleNext();
    // A handler of changed, or a launch made by scheduleNext, may have removed the job; ended goes
    // out only while it exists.
    if (find(key)) {
        emit ended(key);
    }
}

void JobEngine::stop(const QString &key) {
    Job *j = job(key);
    if (!j || !m_runners.contains(key)) {
        return; // nothing runs: a waiting job stays in the queue
    }
    // Only before any encoder has started: the transfer is asked to finish, and the slot stays
    // held until it reports.
    if (Runner *runner = m_runners.value(key);
        runner && runner->transfer && !runner->encoder && runner->transfer->stopFinishes()) {
        runner->transfer->finishNow(); // the recording so far becomes the file
        return;
    }
    takeResumePoint(*j);
    releaseSlot(key);
    if ((j = job(key))) {
        j->state = JobState::Cancelled;
        j->speed = 0;
        j->finished = QDateTime::currentDateTimeUtc();
        commit(key);
    }
    // The freed slot goes to the next waiting job.
    scheduleNext();
}

void JobEngine::remove(const QString &key) {
    const auto it = m_jobs.find(key);
    if (it == m_jobs.end()) {
        return;
    }
    releaseSlot(key);
    // A download that has not finished leaves its unfinished file; it has no use without the job.
    if (it->action == JobAction::Download && it->state != JobState::Finished &&
        (m_ranBefore.contains(key) || !it->resume.isEmpty()) && m_workers.forget) {
        // It can have left a spool only if it got under way or holds resume text; forget receives
        // the target's path.
        m_workers.forget(it->folder + it->originalName);
    }
    const std::int64_t position = it->position;
    m_jobs.erase(it);
    m_order.erase(position);
    m_waiting.erase(position);
    m_lastWrite.remove(key);
    m_ranBefore.remove(key);
    if (m_store) {
        m_store->remove(key);
        checkStore();
    }
    emit removed(key);
    scheduleNext();
}

void JobEngine::scheduleNext() {
    // The first position in m_waiting is tried first; a position with no entry in m_order is
    // dropped. A refused launch ends the loop, since launch leaves the position queued and the
    // loop would otherwise never end.
    while (running() < m_maxJobs && !m_waiting.empty()) {
        const auto it = m_order.find(*m_waiting.begin());
        if (it == m_order.end()) {
            m_waiting.erase(m_waiting.begin());
            continue;
        }
        if (!launch(it->second)) {
            break;
        }
    }
}
