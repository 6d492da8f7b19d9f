// The job engine's rules with fake transfers and encoders: no display, no network, no encoder.
#include "support/FakeWorkers.h"

#include "core/jobs/JobEngine.h"
#include "core/jobs/JobStore.h"
#include "core/jobs/JobText.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr char kOriginal[] = "Original Format(No Conversion)(*.flv)";
constexpr char kAvi[] = "AVI - DivX Video Standard (*.avi)";

class JobEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() + QLatin1Char('/');
        makeEngine();
    }
    void makeEngine(JobStore *store = nullptr) {
        engine = std::make_unique<JobEngine>(fakes.workers(), store);
        engine->setMaxJobs(2);
    }
    QString download(const QString &name, const char *format = kOriginal, bool now = true) {
        return engine->addDownload({QStringLiteral("http://quillo.test/") + name,
                                    folder,
                                    name,
                                    QLatin1String(format),
                                    QStringLiteral("1.00MB"),
                                    now,
                                    {}});
    }
    QString status(const QString &key) const {
        const Job *job = engine->find(key);
        return job ? JobText::status(*job) : QStringLiteral("<gone>");
    }
    QString text(const QString &key, JobRow::Column column) const {
        return JobText::column(*engine->find(key), column);
    }
    // The i-th transfer the engine made; a stopped one lives on until events run.
    FakeTransfer &transfer(int i) {
        if (FakeTransfer *t = fakes.transfers.at(i).data()) {
            return *t;
        }
        ADD_FAILURE() << "transfer " << i << " is gone";
        return m_gone;
    }

    QTemporaryDir dir;
    QString folder;
    FakeWorkers fakes;
    // A test's job list, kept until after the engine that writes to it as it ends.
    std::unique_ptr<JobStore> store;
    std::unique_ptr<JobEngine> engine;

    // The encoder that converts now, once the engine has started it.
    FakeEncoder &convertingEncoder() {
        FakeEncoder *found = nullptr;
        const bool started = QTest::qWaitFor([&] {
            for (const QPointer<FakeEncoder> &e : fakes.encoders) {
                if (e && e->converting) {
                    found = e.data();
                }
            }
            return found != nullptr;
        });
        if (started && found != nullptr) {
            return *found;
        }
        ADD_FAILURE() << "no conversion started";
        return m_goneEncoder;
    }

private:
    FakeTransfer m_gone;
    FakeEncoder m_goneEncoder;
};

} // namespace

TEST_F(JobEngineTest, SlotsAndTheQueueInListOrder) {
    const QString a = download(QStringLiteral("a.flv"));
    const QString b = download(QStringLiteral("b.flv"));
    const QString c = download(QStringLiteral("c.flv"));
    const QString d = download(QStringLiteral("d.flv"));
    const QString off = download(QStringLiteral("e.flv"), kOriginal, false);
    EXPECT_EQ(engine->keys(), (QStringList{a, b, c, d, off}));
    EXPECT_EQ(status(a), QStringLiteral("Connectting..."));
    EXPECT_EQ(status(b), QStringLiteral("Connectting..."));
    EXPECT_EQ(status(c), QStringLiteral("Pending..."));
    EXPECT_EQ(status(d), QStringLiteral("Pending..."));
    EXPECT_EQ(status(off), QStringLiteral("Cancelled!"));
    EXPECT_EQ(engine->running(), 2);
    ASSERT_EQ(fakes.transfers.size(), 2);
    EXPECT_EQ(transfer(0).target, folder + QStringLiteral("a.flv"));
    EXPECT_EQ(transfer(0).url, QStringLiteral("http://quillo.test/a.flv"));

    // One slot frees: only the topmost waiting job takes it.
    transfer(1).complete("b");
    EXPECT_EQ(status(b), QStringLiteral("Finished! "));
    EXPECT_EQ(status(c), QStringLiteral("Connectting..."));
    EXPECT_EQ(status(d), QStringLiteral("Pending..."));
    EXPECT_EQ(engine->running(), 2);

    // A waiting job stopped stays waiting (nothing runs to stop); removed, it leaves the queue.
    engine->stop(d);
    EXPECT_EQ(status(d), QStringLiteral("Pending..."));
    engine->remove(d);
    EXPECT_FALSE(engine->contains(d));
    transfer(0).complete("a");
    EXPECT_EQ(engine->running(), 1);

    // A higher limit starts what waits.
    const QString f = download(QStringLiteral("f.flv"));
    const QString g = download(QStringLiteral("g.flv"));
    EXPECT_EQ(status(g), QStringLiteral("Pending..."));
    engine->setMaxJobs(3);
    EXPECT_EQ(status(f), QStringLiteral("Connectting..."));
    EXPECT_EQ(status(g), QStringLiteral("Connectting..."));
}

TEST_F(JobEngineTest, ProgressShowsStepsOfMoreThanOnePercent) {
    const QString key = download(QStringLiteral("a.flv"));
    QSignalSpy changes(engine.get(), &JobEngine::changed);
    struct Step {
        std::int64_t bytes, total;
        const char *status;
        bool changed;
    };
    const Step steps[] = {
        {500, 0, "Connectting...", false},      // the total is not known yet
        {1, 100, "Connectting...", false},      // 1 %: not yet
        {2, 100, "Downloading (2%)", true},     // the first step
        {3, 100, "Downloading (2%)", false},    // one more point is not enough
        {5, 100, "Downloading (5%)", true},     //
        {99, 100, "Downloading (99%)", true},   //
        {100, 100, "Downloading (99%)", false}, // the last one shown may be below 100 %
    };
    for (const Step &s : steps) {
        changes.clear();
        emit transfer(0).progress(s.bytes, s.total, 42);
        EXPECT_EQ(status(key), QLatin1String(s.status)) << s.bytes << "/" << s.total;
        EXPECT_EQ(!changes.isEmpty(), s.changed) << s.bytes << "/" << s.total;
    }
    EXPECT_EQ(text(key, JobRow::Speed), QStringLiteral("42KB/S"));
    EXPECT_EQ(text(key, JobRow::Completed), QStringLiteral("0.00MB"));
    transfer(0).complete(QByteArray(2 * 1048576, 'x'));
    EXPECT_EQ(status(key), QStringLiteral("Finished! "));
    EXPECT_EQ(text(key, JobRow::Completed), QStringLiteral("2.00MB"));
    EXPECT_EQ(text(key, JobRow::Speed), QStringLiteral(" - "));
}

TEST_F(JobEngineTest, AStalledTransferShowsNoSpeedUntilBytesComeAgain) {
    const QString key = download(QStringLiteral("a.flv"));
    emit transfer(0).progress(10, 100, 5);
    EXPECT_EQ(text(key, JobRow::Speed), QStringLiteral("5KB/S"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(key, JobRow::Speed) == QStringLiteral(" - "); },
                                JobEngine::kStallMs * 2));
    EXPECT_EQ(status(key), QStringLiteral("Downloading (10%)"));
    emit transfer(0).progress(11, 100, 4); // a byte more, not yet a step of the percentage
    EXPECT_EQ(text(key, JobRow::Speed), QStringLiteral("4KB/S"));
}

TEST_F(JobEngineTest, DownloadThenConversion) {
    bool deleteOriginal = true;
    engine->setDeleteOriginal([&] { return deleteOriginal; });
    const QString key = download(QStringLiteral("clip.flv"), kAvi);
    emit transfer(0).progress(50, 100, 1);
    transfer(0).complete("flv");
    // The row keeps its transfer state until the encoder reports; the slot stays taken.
    EXPECT_EQ(status(key), QStringLiteral("Downloading (50%)"));
    EXPECT_EQ(engine->running(), 1);
    FakeEncoder &encoder = convertingEncoder();
    EXPECT_EQ(encoder.source, folder + QStringLiteral("clip.flv"));
    EXPECT_EQ(encoder.format, QLatin1String(kAvi));
    emit encoder.progress(0, 1);
    EXPECT_EQ(status(key), QStringLiteral("Converting (1%)"));
    emit encoder.progress(200, 50);
    EXPECT_EQ(status(key), QStringLiteral("Converting (25%)"));
    EXPECT_EQ(text(key, JobRow::Name), encoder.outputName());
    encoder.complete(QByteArray(1048576, 'a'));
    EXPECT_EQ(status(key), QStringLiteral("Finished! "));
    EXPECT_EQ(text(key, JobRow::Size), QStringLiteral("1.00MB"));
    EXPECT_EQ(text(key, JobRow::Completed), QStringLiteral("1.00MB"));
    EXPECT_EQ(text(key, JobRow::SizeSave), QStringLiteral("1.00MB"));
    EXPECT_EQ(text(key, JobRow::OrignalName), QStringLiteral("clip.flv"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("clip.flv"))); // the option said so
    EXPECT_EQ(engine->running(), 0);

    // Started again, the job shows its first name and size and fetches the file again.
    engine->start(key);
    EXPECT_EQ(status(key), QStringLiteral("Connectting..."));
    EXPECT_EQ(text(key, JobRow::Name), QStringLiteral("clip.flv"));
    EXPECT_EQ(text(key, JobRow::Size), QStringLiteral("1.00MB"));
    EXPECT_EQ(fakes.transfers.size(), 2);
}

TEST_F(JobEngineTest, FailuresEndTheJobAndFreeTheSlot) {
    engine->setMaxJobs(1);
    QSignalSpy ended(engine.get(), &JobEngine::ended);
    const QString a = download(QStringLiteral("a.flv"));
    const QString b = download(QStringLiteral("b.flv"));
    emit transfer(0).failed(QStringLiteral("HTTP 404"));
    EXPECT_EQ(status(a), QStringLiteral("Failed!"));
    EXPECT_EQ(JobText::toolTip(*engine->find(a)), QStringLiteral("HTTP 404"));
    EXPECT_EQ(text(a, JobRow::Speed), QStringLiteral(" - "));
    EXPECT_EQ(status(b), QStringLiteral("Connectting..."));
    EXPECT_EQ(ended.size(), 1);
    // A late report of the failed transfer changes nothing.
    emit transfer(0).progress(50, 100, 1);
    EXPECT_EQ(status(a), QStringLiteral("Failed!"));

    // A start that fails at once: the job has ended before the call returns, its slot is free.
    engine->stop(b);
    fakes.failAtOnce = QStringLiteral("Cannot write the target");
    engine->start(a);
    EXPECT_EQ(status(a), QStringLiteral("Failed!"));
    EXPECT_EQ(engine->running(), 0);
    EXPECT_EQ(JobText::toolTip(*engine->find(a)), QStringLiteral("Cannot write the target"));
    fakes.failAtOnce.clear();
    engine->start(a);
    EXPECT_TRUE(JobText::toolTip(*engine->find(a)).isEmpty()); // a restart forgets the failure
}

TEST_F(JobEngineTest, StopAndRemoveCountEachSlotOnce) {
    engine->setMaxJobs(1);
    const QString a = download(QStringLiteral("a.flv"));
    const QString b = download(QStringLiteral("b.flv"));
    const QString c = download(QStringLiteral("c.flv"));
    engine->stop(a);
    EXPECT_TRUE(transfer(0).cancelled);
    EXPECT_EQ(status(a), QStringLiteral("Cancelled!"));
    EXPECT_EQ(text(a, JobRow::Speed), QStringLiteral(" - "));
    EXPECT_EQ(status(b), QStringLiteral("Connectting..."));
    engine->stop(a); // twice: nothing more
    EXPECT_EQ(engine->running(), 1);
    EXPECT_EQ(status(c), QStringLiteral("Pending..."));
    // A report of the stopped transfer that was already on its way is dropped.
    transfer(0).complete("late");
    EXPECT_EQ(status(a), QStringLiteral("Cancelled!"));

    engine->remove(b); // running: its transfer ends, the next job starts
    EXPECT_TRUE(transfer(1).cancelled);
    EXPECT_EQ(status(c), QStringLiteral("Connectting..."));
    EXPECT_EQ(engine->running(), 1);
    engine->remove(a);
    EXPECT_EQ(engine->keys(), QStringList{c});
    EXPECT_EQ(engine->running(), 1);
}

TEST_F(JobEngineTest, ConversionOfAFileOnDisk) {
    engine->setMaxJobs(1);
    const QString input = folder + QStringLiteral("in.flv");
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3 * 1048576 + 1000, 'i'));
    file.close();
    EXPECT_TRUE(engine->addConversion({input, folder, QStringLiteral("no such format")}).isEmpty());

    const QString a = engine->addConversion({input, folder, QLatin1String(kAvi)});
    const QString b = engine->addConversion({input, folder, QLatin1String(kAvi)});
    EXPECT_EQ(status(a), QStringLiteral("Preparing..."));
    EXPECT_EQ(status(b), QStringLiteral("Pending..."));
    EXPECT_NE(text(a, JobRow::Name), text(b, JobRow::Name)); // each output name is reserved
    EXPECT_EQ(text(a, JobRow::Size), QStringLiteral("3.00MB"));
    EXPECT_EQ(text(a, JobRow::OrignalName), input);
    EXPECT_EQ(text(a, JobRow::URL), QStringLiteral(" - "));
    EXPECT_EQ(text(a, JobRow::ActionType), QStringLiteral("Convert"));
    FakeEncoder &encoder = convertingEncoder();
    EXPECT_EQ(encoder.outputName(), text(a, JobRow::Name));
    emit encoder.progress(10, 5);
    EXPECT_EQ(status(a), QStringLiteral("Converting (50%)"));
    EXPECT_EQ(text(a, JobRow::Completed), QStringLiteral("0.00MB"));
    engine->stop(a);
    EXPECT_TRUE(encoder.stopped);
    EXPECT_EQ(status(a), QStringLiteral("Cancelled!"));
    EXPECT_EQ(status(b), QStringLiteral("Preparing..."));
}

TEST_F(JobEngineTest, TheListComesBackAfterARestart) {
    const QString path = folder + QStringLiteral("data/jobs.sqlite");
    store = std::make_unique<JobStore>(path);
    makeEngine(store.get());
    engine->setMaxJobs(1);
    const QString finished = download(QStringLiteral("a.flv"));
    transfer(0).complete("a");
    const QString failed = download(QStringLiteral("b.flv"));
    emit transfer(1).failed(QStringLiteral("HTTP 500"));
    const QString running = download(QStringLiteral("c.flv"));
    emit transfer(2).progress(40, 100, 3);
    const QString waiting = download(QStringLiteral("d.flv"));
    const QString stopped = download(QStringLiteral("e.flv"), kOriginal, false);
    const QStringList order = engine->keys();
    QStringList texts;
    for (const QString &key : order) {
        texts << status(key);
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Finished! "), QStringLiteral("Failed!"),
                                  QStringLiteral("Downloading (40%)"), QStringLiteral("Pending..."),
                                  QStringLiteral("Cancelled!")}));

    // The program ends without a word (as after a kill): the next one finds the same list.
    engine.reset();
    store = std::make_unique<JobStore>(path);
    makeEngine(store.get());
    engine->setMaxJobs(1);
    engine->load();
    EXPECT_EQ(engine->keys(), order);
    EXPECT_EQ(status(finished), QStringLiteral("Finished! "));
    EXPECT_EQ(status(failed), QStringLiteral("Failed!"));
    EXPECT_EQ(JobText::toolTip(*engine->find(failed)), QStringLiteral("HTTP 500"));
    EXPECT_EQ(status(running), QStringLiteral("Pending..."));
    EXPECT_EQ(status(waiting), QStringLiteral("Pending..."));
    EXPECT_EQ(status(stopped), QStringLiteral("Cancelled!"));
    EXPECT_EQ(text(finished, JobRow::Completed), QStringLiteral("0.00MB"));
    const int before = static_cast<int>(fakes.transfers.size());
    engine->resume();
    EXPECT_EQ(status(running), QStringLiteral("Connectting..."));
    EXPECT_EQ(status(waiting), QStringLiteral("Pending..."));
    EXPECT_EQ(transfer(before).target, folder + QStringLiteral("c.flv"));

    // A new job gets a key of its own and goes to the bottom.
    const QString added = download(QStringLiteral("f.flv"));
    EXPECT_FALSE(order.contains(added));
    EXPECT_EQ(engine->keys().last(), added);
    engine->remove(finished);
    engine.reset();
    store = std::make_unique<JobStore>(path);
    makeEngine(store.get());
    engine->load();
    EXPECT_FALSE(engine->contains(finished));
    EXPECT_EQ(engine->keys().last(), added);
}

// A transfer may replace an unfinished file left at its spool's name only when that file can be
// the job's own: the job got under way before (stopped, failed, or taken up again after the
// program ended). A new job, or one whose every start failed at once, may not.
TEST_F(JobEngineTest, OnlyAJobThatRanBeforeOwnsItsSpool) {
    const QString path = folder + QStringLiteral("data/jobs.sqlite");
    store = std::make_unique<JobStore>(path);
    makeEngine(store.get());
    const auto lastOwns = [&] { return fakes.transfers.last() && fakes.transfers.last()->ownSpool; };

    const QString stopped = download(QStringLiteral("a.flv"));
    EXPECT_FALSE(lastOwns());
    engine->stop(stopped);
    engine->start(stopped);
    EXPECT_TRUE(lastOwns());

    const QString failed = download(QStringLiteral("b.flv"));
    EXPECT_FALSE(lastOwns());
    emit fakes.transfers.last()->failed(QStringLiteral("HTTP 500"));
    engine->start(failed);
    EXPECT_TRUE(lastOwns());
    engine->stop(failed);

    fakes.failAtOnce = QStringLiteral("clip.flv.part already exists and was not made by this download");
    const QString refused = download(QStringLiteral("c.flv"));
    fakes.failAtOnce.clear();
    EXPECT_EQ(status(refused), QStringLiteral("Failed!"));
    engine->start(refused);
    EXPECT_FALSE(lastOwns());
    engine->stop(refused);

    const QString added = download(QStringLiteral("d.flv"), kOriginal, false);
    engine->start(added);
    EXPECT_FALSE(lastOwns());
    ASSERT_EQ(fakes.transfers.size(), 7);

    // The program ends without a word while stopped and added run: both are taken up as their own.
    engine.reset();
    store = std::make_unique<JobStore>(path);
    makeEngine(store.get());
    engine->load();
    engine->resume();
    ASSERT_EQ(fakes.transfers.size(), 9);
    EXPECT_TRUE(transfer(7).ownSpool);
    EXPECT_TRUE(transfer(8).ownSpool);
    EXPECT_EQ(QStringList({transfer(7).target, transfer(8).target}),
              QStringList({folder + QStringLiteral("a.flv"), folder + QStringLiteral("d.flv")}));
}

// The browser's session is asked for at every launch, so a restart sends what was captured last;
// a refusal without one says how to get it.
TEST_F(JobEngineTest, EachLaunchSendsTheSessionKnownThenAndARefusalAsksForIt) {
    RequestHeaders session;
    QStringList askedFor;
    engine->setSessionHeaders([&](const QString &url) {
        askedFor << url;
        return session;
    });
    const QString key = download(QStringLiteral("a.flv"));
    EXPECT_TRUE(transfer(0).headers.isEmpty());
    emit transfer(0).failed(QStringLiteral("HTTP error 403 Forbidden"));
    EXPECT_EQ(status(key), QStringLiteral("Failed!"));
    EXPECT_EQ(
        JobText::toolTip(*engine->find(key)),
        QStringLiteral("The site refused the download (HTTP 403). Play the page again in the browser so "
                       "Vidtrawl gets its session, then Start."));

    session = {{"Cookie", "sid=1"}, {"Referer", "http://quillo.test/watch"}};
    engine->start(key);
    EXPECT_EQ(transfer(1).headers, session);
    EXPECT_EQ(askedFor, QStringList(2, QStringLiteral("http://quillo.test/a.flv")));
    // Refused although the session went with it: the site's own answer stands.
    emit transfer(1).failed(QStringLiteral("HTTP error 401 Unauthorized"));
    EXPECT_EQ(JobText::toolTip(*engine->find(key)), QStringLiteral("HTTP error 401 Unauthorized"));
}

TEST(JobEngineFailureText, OnlyARefusalWithoutASessionIsReworded) {
    struct Case {
        const char *reason;
        bool hadSession;
        const char *shown;
    };
    const Case cases[] = {
        {"HTTP error 401", false,
         "The site refused the download (HTTP 401). Play the page again in the browser so Vidtrawl gets its "
         "session, then Start."},
        {"HTTP error 403 Forbidden", true, "HTTP error 403 Forbidden"},
        {"HTTP error 404 Not Found", false, "HTTP error 404 Not Found"},
        {"HTTP error 4031", false, "HTTP error 4031"},
        {"Couldn't connect to server", false, "Couldn't connect to server"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JobEngine::failureText(QLatin1String(c.reason), c.hadSession), QLatin1String(c.shown))
            << c.reason;
    }
}

// What a transfer says its unfinished file holds goes with the job: Stop, a failure and the end of
// the program keep it (also in the store), the next start hands it back with the option's
// connection count, a finished file drops it, and removing the job lets go of the file.
TEST_F(JobEngineTest, WhereADownloadStoppedGoesWithTheJob) {
    const QString path = folder + QStringLiteral("data/jobs.sqlite");
    store = std::make_unique<JobStore>(path);
    makeEngine(store.get());
    engine->setConnections(6);
    const QString point = QStringLiteral("100 %22e%22 40-100");

    const QString stopped = download(QStringLiteral("a.flv"));
    EXPECT_EQ(transfer(0).connections, 6);
    EXPECT_TRUE(transfer(0).resumeGiven.isEmpty());
    transfer(0).resumeNow = point;
    emit transfer(0).progress(40, 100, 3);
    engine->stop(stopped);
    engine->start(stopped);
    EXPECT_EQ(transfer(1).resumeGiven, point);
    EXPECT_TRUE(transfer(1).ownSpool);

    transfer(1).resumeNow = QStringLiteral("100 %22e%22 70-100");
    emit transfer(1).failed(QStringLiteral("HTTP error 503 Service Unavailable"));
    const QString running = download(QStringLiteral("b.flv"));
    transfer(2).resumeNow = point;

    // The program ends; the next one hands both points back, the stopped job's on its Start.
    engine.reset();
    store = std::make_unique<JobStore>(path);
    makeEngine(store.get());
    engine->load();
    engine->resume();
    ASSERT_EQ(fakes.transfers.size(), 4);
    EXPECT_EQ(transfer(3).target, folder + QStringLiteral("b.flv"));
    EXPECT_EQ(transfer(3).resumeGiven, point);
    EXPECT_EQ(engine->find(stopped)->resume, QStringLiteral("100 %22e%22 70-100"));
    engine->start(stopped);
    EXPECT_EQ(transfer(4).resumeGiven, QStringLiteral("100 %22e%22 70-100"));
    EXPECT_TRUE(transfer(4).ownSpool);

    transfer(4).complete("a");
    EXPECT_TRUE(engine->find(stopped)->resume.isEmpty());
    engine->remove(stopped);
    engine->remove(running);
    EXPECT_EQ(fakes.forgotten, QStringList{folder + QStringLiteral("b.flv")});
}

// A stream job goes to the stream transfer with its stream; Stop on a live recording asks it to
// finish its file (the job ends "Finished! " when that is done) instead of cancelling it.
TEST_F(JobEngineTest, StreamsGoToTheStreamTransferAndStopFinishesALiveOne) {
    const QString stream =
        QStringLiteral(R"({"kind":"hls","manifest":"http://quillo.test/live.m3u8","live":true})");
    const QString live = engine->addDownload({QStringLiteral("http://quillo.test/live.m3u8"), folder,
                                              QStringLiteral("live.mp4"), QLatin1String(kOriginal),
                                              QStringLiteral("Live"), true, stream});
    ASSERT_EQ(fakes.transfers.size(), 1);
    EXPECT_TRUE(transfer(0).stream);
    EXPECT_EQ(transfer(0).streamGiven, stream);
    transfer(0).live = true;
    // No total ever comes: the row says the recording is under way and counts what came.
    EXPECT_EQ(status(live), QStringLiteral("Connectting..."));
    emit transfer(0).progress(3 * 1048576, 0, 42);
    EXPECT_EQ(status(live), QStringLiteral("Downloading (0%)"));
    EXPECT_EQ(text(live, JobRow::Completed), QStringLiteral("3.00MB"));
    engine->stop(live);
    EXPECT_TRUE(transfer(0).finishAsked);
    EXPECT_FALSE(transfer(0).cancelled);
    EXPECT_TRUE(engine->isRunning(live)); // the slot is held until the file is joined
    transfer(0).complete("recorded");
    EXPECT_EQ(status(live), QStringLiteral("Finished! "));

    // A file download still goes to the plain transfer, and its Stop cancels.
    const QString file = download(QStringLiteral("a.flv"));
    EXPECT_FALSE(transfer(1).stream);
    engine->stop(file);
    EXPECT_TRUE(transfer(1).cancelled);
    EXPECT_EQ(status(file), QStringLiteral("Cancelled!"));
}
