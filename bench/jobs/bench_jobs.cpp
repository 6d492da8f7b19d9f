// bench_jobs [--rounds N] [--changes M]
//
// Whether a long job list, kept across restarts, slows the program down: its start, and every later
// change of a job.
//
// Start-up: what the program does from loading its settings to the main window shown with its list,
// in the order the program does it: the options dialog loaded from a copy of the delivered
// setting.ini, the job database opened, JobEngine::load() (real workers), frmMain made and Load()ed,
// then events run until the window is exposed and the list has painted once. It is timed on a
// database holding 10,000 ended downloads and on one holding none, taking turns for N rounds (7
// unless --rounds says otherwise) after one untimed pair that warms fonts, artwork and caches. Every
// start is torn down (window, engine, database, options) before the next; the teardown is timed on
// its own. The 10,000 rows are written once up front through JobStore::put: finished downloads of
// varied names, sites, folders, formats and sizes, one in twelve failed with a reason instead.
// The same start as a user meets it is timed too: the program's own process started from a copy of
// its folder, from exec to its first turn of the event loop after the window and its list were
// shown, with an empty list and with the 10,000 rows. Target: the program's start with the full list
// takes at most 2 x the empty one; the steps inside the process show where the difference goes.
//
// Changes: an engine on a copy of such a database (10,000 rows, or 10 rows), with real encoders and
// a transfer of this program's own that never reports (so nothing touches the network and a started
// job holds its slot), and a JobList on a shown QTreeWidget (scrolled to its last rows, where new
// jobs appear) following it. Three figures, each the mean time of one change:
//  - add/remove with the event loop: a download added stopped (one insert, a row "Cancelled!")
//    and removed again (one delete), each call followed by one turn of the event loop, so that the
//    view's layout and paint count as well as the row's add/render/remove and the database write;
//  - add/remove, calls only: the same without the turns of the event loop (one at the end of the
//    batch): the engine, the database and the row alone;
//  - start/stop with the event loop: with one slot, a stopped job started (no slot: "Pending...")
//    and the running job stopped (it becomes "Cancelled!" and the waiting one takes the slot:
//    "Connectting..."), three state changes, each one write and one row drawn again; the two jobs
//    swap roles every cycle.
// M cycles of each (2000 unless --changes says otherwise) per round, the two sizes taking turns,
// after a shorter untimed batch; the figure is the median over the rounds. Target: no cost that
// grows with the list, at most 1.5 x the cost with 10 rows.
//
// Prints every round, the steps of the start, a Markdown table of the medians, and whether the
// targets were met. Run on a machine at rest: the figures are wall times.
#include "app/StartInitial.h"
#include "core/detect/Detection.h"
#include "core/jobs/JobEngine.h"
#include "core/jobs/JobRules.h"
#include "core/jobs/JobStore.h"
#include "core/jobs/JobWorkers.h"
#include "core/settings/Naming.h"
#include "core/settings/SettingsStore.h"
#include "ui/forms/JobList.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFullRows = 10000;
constexpr int kFewRows = 10;
constexpr double kStartTarget = 2.0;
constexpr double kChangeTarget = 1.5;
// A window that never shows within this time means the start went wrong, not that it is slow.
constexpr int kShowTimeoutMs = 30000;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void die(const QString &why) {
    std::fprintf(stderr, "bench_jobs: %s\n", qUtf8Printable(why));
    std::exit(1);
}

// A small generator of its own, so that every run writes the same list.
class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : m_state(seed) {}
    std::uint32_t next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(m_state >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t m_state;
};

// The list a user has after a year or two of use: mostly finished downloads, some converted, some
// failed. Keys come from the time of day the job was made, as the engine makes them.
QList<Job> endedJobs(int count) {
    static const char *const kWords[] = {"evening",   "news",      "harbour",    "lecture",  "trailer",
                                         "concert",   "recipe",    "match",      "review",   "interview",
                                         "tutorial",  "episode",   "highlights", "live",     "documentary",
                                         "mountains", "timelapse", "keynote",    "unboxing", "rehearsal"};
    static const char *const kHosts[] = {"v1.quillo.example", "media.quillo.example",
                                         "cdn3.quillo-video.example", "stream.example.org",
                                         "videos.example.net"};
    static const char *const kFolders[] = {"/home/user/Downloads/", "/home/user/Videos/quillo/",
                                           "/media/data/clips/2024/", "/home/user/Downloads/lectures/"};
    static const char *const kFormats[] = {
        "Original Format(No Conversion)(*.flv)", "Original Format(No Conversion)(*.mp4)",
        "AVI - DivX Video Standard (*.avi)", "iPhone/iPod MPEG-4 Video 480x320 Standard (*.mp4)",
        "MP3 - MPEG Layer-3 Audio (*.mp3)"};
    static const char *const kFailures[] = {
        "Couldn't connect to server", "The requested URL returned error: 404", "Timeout was reached",
        "Failure when receiving data from the peer", "No space left on the device"};
    static const char *const kExtensions[] = {".flv", ".mp4", ".avi", ".mp4", ".mp3"};
    constexpr int kWordCount = static_cast<int>(std::size(kWords));

    Sequence seq(20240611);
    QSet<QString> keys;
    QList<Job> jobs;
    jobs.reserve(count);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000LL, QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        const QDateTime created = start.addSecs(static_cast<qint64>(i) * 3271 + seq.below(600));
        Job job;
        job.key = JobRules::JobKey(created.time(), [&keys](const QString &k) { return keys.contains(k); });
        keys.insert(job.key);
        job.action = JobAction::Download;
        const QString title = QStringLiteral("%1 %2 %3")
                                  .arg(QLatin1String(kWords[seq.below(kWordCount)]),
                                       QLatin1String(kWords[seq.below(kWordCount)]))
                                  .arg(1 + seq.below(400));
        const QString stem = QString(title).replace(QLatin1Char(' '), QLatin1Char('_'));
        const int format = seq.below(static_cast<int>(std::size(kFormats)));
        const bool original = format < 2;
        const QString fetched = stem + QLatin1String(format == 1 ? ".mp4" : ".flv");
        job.url = QStringLiteral("http://%1/videos/%2/%3?id=%4&quality=hd")
                      .arg(QLatin1String(kHosts[seq.below(static_cast<int>(std::size(kHosts)))]))
                      .arg(2020 + seq.below(5))
                      .arg(fetched)
                      .arg(seq.next());
        job.folder = QLatin1String(kFolders[seq.below(static_cast<int>(std::size(kFolders)))]);
        job.originalName = fetched;
        job.name = original ? fetched : stem + QLatin1String(kExtensions[format]);
        job.format = QLatin1String(kFormats[format]);
        const std::int64_t bytes = 1000000LL + static_cast<std::int64_t>(seq.next() % 700000000U);
        job.sizeText = Naming::SizeText(static_cast<double>(bytes));
        job.created = created;
        job.finished = created.addSecs(20 + bytes / 2000000);
        job.position = i + 1;
        if (i % 12 == 5) {
            job.state = JobState::Failed;
            job.failure = QLatin1String(kFailures[seq.below(static_cast<int>(std::size(kFailures)))]);
            job.percent = seq.below(90);
            job.fraction = job.percent / 100.0;
            job.completedBytes = static_cast<std::int64_t>(static_cast<double>(bytes) * job.fraction);
        } else {
            job.state = JobState::Finished;
            job.percent = 100;
            job.fraction = 1.0;
            job.completedBytes = bytes;
            job.outputBytes = original ? -1 : bytes / (2 + seq.below(3));
        }
        jobs.append(job);
    }
    return jobs;
}

// Writes a database of count ended jobs at path, one put per job as the engine writes them.
void prepareDatabase(const QString &path, int count) {
    JobStore store(path);
    if (!store.keeping()) {
        die(QStringLiteral("cannot make %1: %2").arg(path, store.problem()));
    }
    for (const Job &job : endedJobs(count)) {
        store.put(job);
    }
    if (!store.problem().isEmpty()) {
        die(store.problem());
    }
}

// Counts the paints of a widget: the list has been shown once it has painted.
class PaintCounter : public QObject {
public:
    using QObject::QObject;
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs events until the widget's window is exposed and the view has painted.
void waitShown(QWidget *window, const PaintCounter &counter) {
    QElapsedTimer guard;
    guard.start();
    while (!(window->windowHandle() && window->windowHandle()->isExposed() && counter.paints > 0)) {
        if (guard.elapsed() > kShowTimeoutMs) {
            die(QStringLiteral("the window was not shown within %1 s").arg(kShowTimeoutMs / 1000));
        }
        QCoreApplication::processEvents();
    }
}

// The steps of a start, timed one by one; the start is the sum of all but the teardown.
enum Phase { Settings, Open, EngineLoad, Window, WindowLoad, Shown, Teardown, PhaseCount };
constexpr const char *kPhaseNames[PhaseCount] = {"options dialog loaded from setting.ini",
                                                 "JobStore opened",
                                                 "JobEngine::load()",
                                                 "Detection and frmMain made",
                                                 "frmMain::Load()",
                                                 "events until shown and painted",
                                                 "teardown (not in the start)"};

struct StartFigures {
    std::array<double, PhaseCount> ms{};
    int rows = 0;
    double start() const {
        double total = 0;
        for (int p = Settings; p <= Shown; ++p) {
            total += ms[static_cast<std::size_t>(p)];
        }
        return total;
    }
};

// One start of the program on the database, as StartInitial::Main makes it, and its end.
StartFigures startOnce(const QString &database, const QString &programFolder) {
    StartFigures f;
    Clock::time_point last = Clock::now();
    const auto lap = [&f, &last](Phase phase) {
        const Clock::time_point now = Clock::now();
        f.ms[static_cast<std::size_t>(phase)] = msBetween(last, now);
        last = now;
    };
    auto options = std::make_unique<OptionsHost>(programFolder);
    OptionsHost *host = options.get();
    frmOptions *form = host->get();
    QString types = form->txtFileTypes->toPlainText();
    if (types.isEmpty()) {
        types = QLatin1String(StartInitial::kDefaultFileTypes);
    }
    lap(Settings);
    auto store = std::make_unique<JobStore>(database);
    lap(Open);
    auto engine = std::make_unique<JobEngine>(JobWorkers::real(), store.get());
    engine->setDeleteOriginal([host] { return host->get()->chkDeleteOriginalFile->isChecked(); });
    engine->load();
    lap(EngineLoad);
    auto detection = std::make_unique<Detection>(
        SettingsStore::programFolder(), types,
        Detection::Gate{[host] { return host->get()->Check_adfilter->isChecked(); },
                        [host] { return host->get()->txtFileSize->text(); }});
    auto main = std::make_unique<frmMain>(*options, *engine, *detection);
    options->settingChanged = [window = main.get()] { window->SettingChanged(); };
    PaintCounter counter;
    main->listviewDownload->viewport()->installEventFilter(&counter);
    lap(Window);
    if (!main->Load()) {
        die(QStringLiteral("the main window would not load"));
    }
    if (!store->problem().isEmpty()) {
        die(store->problem());
    }
    engine->resume();
    lap(WindowLoad);
    waitShown(main.get(), counter);
    lap(Shown);
    f.rows = main->Jobs->Count();

    main->listviewDownload->viewport()->removeEventFilter(&counter);
    main.reset();
    detection.reset();
    engine.reset();
    store.reset();
    options.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    lap(Teardown);
    return f;
}

// A transfer that starts and never reports: the job holds its slot without touching the network.
class HeldTransfer : public Transfer {
public:
    using Transfer::Transfer;
    void begin(const TransferStart &) override {}
    void cancel() override {}
    QString resumeText() const override { return {}; }
};

// An engine on its own copy of a database, with its list shown.
class ChangeBench {
public:
    ChangeBench(const QString &database, int rows, const QString &downloads) : m_downloads(downloads) {
        JobWorkers workers = JobWorkers::real();
        workers.transfer = [](QObject *parent) -> Transfer * { return new HeldTransfer(parent); };
        m_store = std::make_unique<JobStore>(database);
        m_engine = std::make_unique<JobEngine>(std::move(workers), m_store.get());
        m_engine->load();
        if (m_engine->count() != rows) {
            die(QStringLiteral("%1 holds %2 jobs, not %3").arg(database).arg(m_engine->count()).arg(rows));
        }
        m_view = std::make_unique<QTreeWidget>();
        m_view->resize(780, 360); // about the main window's list
        m_list = std::make_unique<JobList>(m_view.get(), *m_engine);
        m_list->CreateColumns();
        m_list->Populate();
        PaintCounter counter;
        m_view->viewport()->installEventFilter(&counter);
        m_view->show();
        waitShown(m_view.get(), counter);
        m_view->viewport()->removeEventFilter(&counter);
        QObject::connect(m_engine.get(), &JobEngine::changed, m_engine.get(), [this] { ++m_changes; });

        // One slot, held for good by the first job; the second waits its turn.
        m_engine->setMaxJobs(1);
        m_running = m_engine->addDownload(request(true));
        m_stopped = m_engine->addDownload(request(false));
        settle();
        if (!m_engine->isRunning(m_running) || m_engine->find(m_stopped)->state != JobState::Cancelled) {
            die(QStringLiteral("the held job did not take the slot"));
        }
        // The new jobs in sight, as the window shows a job just handed over: their rows are drawn
        // again on every change, whatever the length of the list.
        m_view->scrollToBottom();
        settle();
    }

    ~ChangeBench() {
        m_list.reset();
        m_view.reset();
        m_engine.reset();
        m_store.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // (a): the mean microseconds of one change (an insert or a delete), with a turn of the event
    // loop after each call (the view lays out and paints) or, eachTurn false, only at the end of the
    // batch (the engine, the database and the row alone).
    double addRemove(int cycles, bool eachTurn) {
        const int before = m_list->Count();
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            const QString key = m_engine->addDownload(request(false));
            if (eachTurn) {
                settle();
            }
            if (!m_list->Contains(key)) {
                die(QStringLiteral("the added job has no row"));
            }
            m_engine->remove(key);
            if (eachTurn) {
                settle();
            }
        }
        if (!eachTurn) {
            settle();
        }
        const double us = msBetween(begin, Clock::now()) * 1000.0;
        if (m_list->Count() != before) {
            die(QStringLiteral("the list holds %1 rows, not %2").arg(m_list->Count()).arg(before));
        }
        return us / (2.0 * cycles);
    }
    double addRemove(int cycles) { return addRemove(cycles, true); }
    double addRemoveCalls(int cycles) { return addRemove(cycles, false); }

    // (b): the mean microseconds of one state change.
    double startStop(int cycles) {
        m_changes = 0;
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            m_engine->start(m_stopped); // no free slot: it waits
            settle();
            m_engine->stop(m_running); // stopped; the waiting job takes the slot
            settle();
            std::swap(m_running, m_stopped);
        }
        const double us = msBetween(begin, Clock::now()) * 1000.0;
        if (m_changes != 3 * cycles || !m_engine->isRunning(m_running) ||
            m_list->Text(m_stopped, JobRow::Status) != QLatin1String(JobRow::kCancelled)) {
            die(QStringLiteral("%1 state changes, expected %2").arg(m_changes).arg(3 * cycles));
        }
        return us / m_changes;
    }

private:
    DownloadRequest request(bool startNow) {
        ++m_made;
        return {QStringLiteral("http://v1.quillo.example/videos/2024/new_clip_%1.flv?id=%1&quality=hd")
                    .arg(m_made),
                m_downloads,
                QStringLiteral("new_clip_%1.flv").arg(m_made),
                QStringLiteral("Original Format(No Conversion)(*.flv)"),
                QStringLiteral("24.31MB"),
                startNow,
                {}};
    }

    // One turn of the event loop, as after any user action: the list lays out and paints, and
    // workers that ended are deleted.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString m_downloads;
    std::unique_ptr<JobStore> m_store;
    std::unique_ptr<JobEngine> m_engine;
    std::unique_ptr<QTreeWidget> m_view;
    std::unique_ptr<JobList> m_list;
    QString m_running;
    QString m_stopped;
    int m_made = 0;
    int m_changes = 0;
};

// A private home, configuration, data and runtime folder, so that the single-instance lock, the
// autostart entry and the default download folder are the benchmark's own.
void privateHome(const QString &home) {
    QDir().mkpath(home + QStringLiteral("/.config"));
    QDir().mkpath(home + QStringLiteral("/.local/share"));
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The offscreen platform has no tray for the tray icon to watch; Qt says so on every start.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) {
        qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect.warning=false");
    }
    // A message box would wait for a click that never comes: it is printed instead.
    if (qEnvironmentVariableIsEmpty("VIDTRAWL_MSGBOX")) {
        qputenv("VIDTRAWL_MSGBOX", "auto");
    }
}

// The whole program started as a user starts it, from its own folder, with dataHome as its
// XDG_DATA_HOME: milliseconds from the start of the process to its first turn of the event loop after
// the main window and its list were shown ("Ready" under VIDTRAWL_REPORT_READY). The program is then
// ended and waited for.
double programStart(const QString &programDir, const QString &home, const QString &dataHome) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VIDTRAWL_MSGBOX"), QStringLiteral("auto"));
    env.insert(QStringLiteral("VIDTRAWL_CAPTURE_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_READY"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.setReadChannel(QProcess::StandardError);
    QByteArray err;
    const Clock::time_point begin = Clock::now();
    program.start(programDir + QStringLiteral("vidtrawl"), {});
    if (!program.waitForStarted(10000)) {
        die(QStringLiteral("the program does not start"));
    }
    while (!err.contains("Ready\n")) {
        if (!program.waitForReadyRead(30000)) {
            die(QStringLiteral("the program never got ready: ") +
                QString::fromUtf8(err + program.readAllStandardError()));
        }
        err += program.readAllStandardError();
    }
    const double ms = msBetween(begin, Clock::now());
    program.terminate();
    program.waitForFinished(10000);
    return ms;
}

const char *verdict(bool met) {
    return met ? "met" : "missed";
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 7;
    int changes = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--changes" && i + 1 < argc) {
            changes = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--changes M]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir root;
    if (!root.isValid()) {
        die(QStringLiteral("cannot make a temporary folder"));
    }
    privateHome(root.path() + QStringLiteral("/home"));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const QString programFolder = root.path() + QStringLiteral("/program/");
    QDir().mkpath(programFolder);
    const QString ini = programFolder + QStringLiteral("setting.ini");
    if (!QFile::copy(QStringLiteral(VIDTRAWL_SOURCE_DIR "/assets/setting.ini"), ini)) {
        die(QStringLiteral("cannot copy setting.ini"));
    }
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString downloads = root.path() + QStringLiteral("/downloads/");
    QDir().mkpath(downloads);

    const QString emptyDb = root.path() + QStringLiteral("/empty/jobs.sqlite");
    const QString fullDb = root.path() + QStringLiteral("/full/jobs.sqlite");
    const QString fewDb = root.path() + QStringLiteral("/few/jobs.sqlite");
    const QString manyDb = root.path() + QStringLiteral("/many/jobs.sqlite");
    std::printf("Writing %d ended jobs through JobStore::put...\n", kFullRows);
    std::fflush(stdout);
    const Clock::time_point writeBegin = Clock::now();
    prepareDatabase(fullDb, kFullRows);
    const double writeMs = msBetween(writeBegin, Clock::now());
    prepareDatabase(emptyDb, 0);
    prepareDatabase(fewDb, kFewRows);
    QDir().mkpath(root.path() + QStringLiteral("/many"));
    if (!QFile::copy(fullDb, manyDb)) {
        die(QStringLiteral("cannot copy the database"));
    }
    std::printf("  %.0f ms (%.1f us a row), database %.1f MiB\n\n", writeMs, writeMs * 1000.0 / kFullRows,
                static_cast<double>(QFileInfo(fullDb).size()) / (1024.0 * 1024.0));

    // Start-up.
    std::printf("Start-up to the main window shown with its list, %d rounds (empty, full in turn)\n", rounds);
    std::fflush(stdout);
    startOnce(emptyDb, programFolder);
    startOnce(fullDb, programFolder);
    std::vector<StartFigures> empties, fulls;
    for (int r = 0; r < rounds; ++r) {
        const StartFigures e = startOnce(emptyDb, programFolder);
        const StartFigures f = startOnce(fullDb, programFolder);
        if (e.rows != 0 || f.rows != kFullRows) {
            die(QStringLiteral("the lists show %1 and %2 rows").arg(e.rows).arg(f.rows));
        }
        empties.push_back(e);
        fulls.push_back(f);
        std::printf("  round %d  empty %7.1f ms (teardown %5.1f)   %d rows %7.1f ms (teardown %5.1f)\n",
                    r + 1, e.start(), e.ms[Teardown], f.rows, f.start(), f.ms[Teardown]);
        std::fflush(stdout);
    }
    const auto medianOf = [](const std::vector<StartFigures> &runs, const auto &figure) {
        std::vector<double> values;
        for (const StartFigures &run : runs) {
            values.push_back(figure(run));
        }
        return median(values);
    };
    const double startEmpty = medianOf(empties, [](const StartFigures &run) { return run.start(); });
    const double startFull = medianOf(fulls, [](const StartFigures &run) { return run.start(); });
    const double startRatio = startFull / startEmpty;
    std::printf("\n| step of the start (median) | empty | %d rows | difference |\n|---|---|---|---|\n",
                kFullRows);
    for (std::size_t p = 0; p < PhaseCount; ++p) {
        const double e = medianOf(empties, [p](const StartFigures &run) { return run.ms[p]; });
        const double f = medianOf(fulls, [p](const StartFigures &run) { return run.ms[p]; });
        std::printf("| %s | %.1f ms | %.1f ms | %+.1f ms |\n", kPhaseNames[p], e, f, f - e);
    }
    // The start as a user meets it: the program's own process, from exec to its window shown.
    std::printf("\nThe program started from a copy of its folder, %d rounds (empty, full in turn)\n", rounds);
    const QString programCopy = root.path() + QStringLiteral("/vidtrawl/");
    QDir().mkpath(programCopy);
    for (const QFileInfo &entry : QDir(QStringLiteral(VIDTRAWL_PROGRAM_DIR)).entryInfoList(QDir::Files)) {
        QFile::copy(entry.filePath(), programCopy + entry.fileName());
    }
    const QString programHome = root.path() + QStringLiteral("/program-home");
    for (const char *sub : {"/.config", "/run", "/Downloads"}) {
        QDir().mkpath(programHome + QLatin1String(sub));
    }
    QFile::setPermissions(programHome + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString emptyData = root.path() + QStringLiteral("/empty-data");
    const QString fullData = root.path() + QStringLiteral("/full-data");
    QDir().mkpath(emptyData + QStringLiteral("/vidtrawl"));
    QDir().mkpath(fullData + QStringLiteral("/vidtrawl"));
    QFile::copy(fullDb, fullData + QStringLiteral("/vidtrawl/jobs.sqlite"));
    programStart(programCopy, programHome, emptyData);
    programStart(programCopy, programHome, fullData);
    std::vector<double> programEmpty, programFull;
    for (int r = 0; r < rounds; ++r) {
        QFile::remove(emptyData + QStringLiteral("/vidtrawl/jobs.sqlite"));
        programEmpty.push_back(programStart(programCopy, programHome, emptyData));
        programFull.push_back(programStart(programCopy, programHome, fullData));
        std::printf("  round %d  empty %7.1f ms   %d rows %7.1f ms\n", r + 1, programEmpty.back(), kFullRows,
                    programFull.back());
        std::fflush(stdout);
    }
    const double programRatio = median(programFull) / median(programEmpty);

    const double downEmpty = medianOf(empties, [](const StartFigures &run) { return run.ms[Teardown]; });
    const double downFull = medianOf(fulls, [](const StartFigures &run) { return run.ms[Teardown]; });

    // Changes.
    std::printf("\nChanges with %d and %d rows, %d cycles a round, %d rounds (in turn)\n", kFewRows,
                kFullRows, changes, rounds);
    std::fflush(stdout);
    struct ChangeFigure {
        const char *name;
        double (ChangeBench::*measure)(int);
        std::vector<double> few, many;
        double ratio() const { return median(many) / median(few); }
    };
    std::vector<ChangeFigure> figures = {
        {"add stopped / remove, per change, with the event loop", &ChangeBench::addRemove, {}, {}},
        {"add stopped / remove, per change, calls only", &ChangeBench::addRemoveCalls, {}, {}},
        {"start / stop, per state change, with the event loop", &ChangeBench::startStop, {}, {}},
    };
    {
        ChangeBench few(fewDb, kFewRows, downloads);
        ChangeBench many(manyDb, kFullRows, downloads);
        for (const ChangeFigure &figure : figures) {
            (few.*figure.measure)(changes / 10 + 1);
            (many.*figure.measure)(changes / 10 + 1);
        }
        for (int r = 0; r < rounds; ++r) {
            std::printf("  round %d ", r + 1);
            for (ChangeFigure &figure : figures) {
                figure.few.push_back((few.*figure.measure)(changes));
                figure.many.push_back((many.*figure.measure)(changes));
                std::printf("  %7.1f | %7.1f us", figure.few.back(), figure.many.back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("  (each pair: %d rows | %d rows; add/remove with the event loop, add/remove calls only, "
                "start/stop)\n",
                kFewRows, kFullRows);

    std::printf("\n| figure | small list | 10,000 rows | ratio | target |\n|---|---|---|---|---|\n");
    std::printf(
        "| the program's start, exec to its window shown (median of %d) | %.1f ms (empty) | %.1f ms | "
        "%.2f | <= %.1f x: %s |\n",
        rounds, median(programEmpty), median(programFull), programRatio, kStartTarget,
        verdict(programRatio <= kStartTarget));
    std::printf(
        "| in the process, settings to the list shown (median of %d) | %.1f ms (empty) | %.1f ms | %.2f "
        "| |\n",
        rounds, startEmpty, startFull, startRatio);
    std::printf("| teardown after the start (median) | %.1f ms (empty) | %.1f ms | %.2f | |\n", downEmpty,
                downFull, downFull / downEmpty);
    bool changesMet = true;
    for (const ChangeFigure &figure : figures) {
        const bool met = figure.ratio() <= kChangeTarget;
        changesMet = changesMet && met;
        std::printf("| %s (median of %d) | %.1f us (10 rows) | %.1f us | %.2f | <= %.1f x: %s |\n",
                    figure.name, rounds, median(figure.few), median(figure.many), figure.ratio(),
                    kChangeTarget, verdict(met));
    }

    std::printf("\nThe program's start with %d rows: %.2f x the empty start (target <= %.1f: %s)\n",
                kFullRows, programRatio, kStartTarget, verdict(programRatio <= kStartTarget));
    std::printf("A change with %d rows against %d rows:", kFullRows, kFewRows);
    for (const ChangeFigure &figure : figures) {
        std::printf(" %.2f x", figure.ratio());
    }
    std::printf(" (target <= %.1f each: %s)\n", kChangeTarget, verdict(changesMet));
    return 0;
}
