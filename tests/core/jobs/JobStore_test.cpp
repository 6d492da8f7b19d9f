// The job database on real SQLite files: what comes back after a restart or a crash, and what
// happens to files that are broken, newer or not writable.
#include "core/jobs/JobStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

// Every field differs from its neighbours, so a column read into the wrong field shows.
Job sample(int i) {
    Job job;
    job.key = QStringLiteral("Key%1").arg(i);
    // Odd i gives Convert and even i gives Download, so neighbouring jobs never share an action.
    job.action = i % 2 != 0 ? JobAction::Convert : JobAction::Download;
    job.url = QStringLiteral("https://quillo.test/v/%1?a=1&b=ü").arg(i);
    job.sourceFile = QStringLiteral("/home/zoë/Видео/source %1.avi").arg(i);
    job.folder = QStringLiteral("/home/zoë/下载/");
    job.name = QStringLiteral("clip %1 – ☃.mp4").arg(i);
    job.originalName = QStringLiteral("clip %1.flv").arg(i);
    job.format = QStringLiteral("MP4 - H.264 Video (*.mp4)");
    job.sizeText = QStringLiteral("%1.25MB").arg(i);
    // i % 8 walks through the state values 0 to 7 only. A row whose state is 8 or −1 is one the
    // store passes over, as PassesOverRowsItCannotShow shows.
    job.state = static_cast<JobState>(i % 8);
    job.percent = i % 101;
    // The added 0.001 keeps the value off every whole hundredth, so a fraction stored with too
    // little precision shows. For example, i = 7 gives 0.071.
    job.fraction = (i % 101) / 100.0 + 0.001;
    // Every fifth job stores −1. Any other value lies above 2^33, so a column cut to 32 bits
    // shows. For example, i = 1 gives 1000003 + 8589934592 = 8590934595.
    job.completedBytes = i % 5 == 0 ? -1 : 1000003LL * i + (1LL << 33);
    job.speed = 17LL * i + 1;
    job.convertTotal = 3600 + i;
    job.convertPosition = i % 3600;
    // Every fourth job stores −1. Any other value lies above 2^40.
    job.outputBytes = i % 4 == 0 ? -1 : (1LL << 40) + i;
    // Multiples of 3 get a null QString, so a missing failure must come back as null.
    job.failure = i % 3 == 0 ? QString() : QStringLiteral("Failed: ‘%1’").arg(i);
    // The 123 ms part makes the store keep milliseconds, not only whole seconds. Jobs are one
    // second apart.
    job.created = QDateTime::fromMSecsSinceEpoch(1700000000123LL + i * 1000LL);
    // Even jobs have a null finish time. Odd jobs finish 61007 ms after they were created.
    job.finished = i % 2 != 0 ? job.created.addMSecs(61007) : QDateTime();
    // The position decides the order load() returns. The tests put jobs in a shuffled or reversed
    // order and still expect them back sorted by position.
    job.position = i;
    return job;
}

// std::tie builds a tuple of references, so one == compares all 21 fields at once. A field of Job
// that is not listed here is never compared by any test in this file.
auto fields(const Job &j) {
    return std::tie(j.key, j.action, j.url, j.sourceFile, j.folder, j.name, j.originalName, j.format,
                    j.sizeText, j.state, j.percent, j.fraction, j.completedBytes, j.speed, j.convertTotal,
                    j.convertPosition, j.outputBytes, j.failure, j.created, j.finished, j.position);
}

// Order matters: row i of got must match row i of want. On a size mismatch, ASSERT_EQ returns from
// this helper only, and the calling test goes on.
void expectJobs(const QList<Job> &got, const QList<Job> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(fields(got[i]) == fields(want[i]))
            << "row " << i << ": " << got[i].key.toStdString() << ", expected " << want[i].key.toStdString();
    }
}

// A file that cannot be opened yields an empty array. A missing file and an empty one therefore
// compare equal, which lets the tests compare a -wal log that may never have existed.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate replaces any earlier contents, so a shortened copy of a database does not keep its old
// tail.
void write(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Runs statements on the file with a connection of its own. keepLog leaves a WAL database's log
// unapplied, as a program that died would.
void sql(const QString &path, const char *statements, bool keepLog = false) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    // With the flag at 1, SQLite does not checkpoint when the connection closes, so WAL frames
    // stay in the -wal file. With 0, closing behaves as usual.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keepLog ? 1 : 0, nullptr);
    // EXPECT rather than ASSERT, so the handle below is still closed when the statements fail.
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The list is written through JobStore itself, holding sample(0) to sample(count − 1). It is
// closed when the store leaves scope.
void makeList(const QString &path, int count) {
    JobStore store(path);
    ASSERT_EQ(store.opened(), JobStore::Opened::Kept);
    for (int i = 0; i < count; ++i) {
        store.put(sample(i));
    }
}

// Only files named jobs.sqlite.broken- followed by eight digits, a dash and six digits count, and
// only in the database's own folder. Every database here is called jobs.sqlite.
QStringList brokenFiles(const QString &path) {
    const QRegularExpression name(QStringLiteral("^jobs\\.sqlite\\.broken-\\d{8}-\\d{6}$"));
    return QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files).filter(name);
}

// The mask 07777 keeps the setuid, setgid and sticky bits as well as rwx. A failed stat gives −1,
// so a missing file never equals 0600.
int modeOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class JobStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Two folder levels under the temporary folder do not exist yet, so the store must create its
    // parent folders itself.
    const QString path = dir.path() + QStringLiteral("/data/vidtrawl/jobs.sqlite");
};

} // namespace

TEST(JobStore, DefaultPathFollowsXdgDataHome) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // The test records whether the variable was set apart from its value, because an empty but set
    // variable is one of the cases tested. This lets the end of the test restore the exact earlier
    // state.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QString home = QDir::homePath() + QStringLiteral("/.local/share/vidtrawl/jobs.sqlite");
    const struct {
        const char *value; // nullptr: unset
        QString want;
    } cases[] = {
        {"/srv/zoë/data", QStringLiteral("/srv/zoë/data/vidtrawl/jobs.sqlite")},
        {"", home},
        {"relative/data", home},
        {nullptr, home},
    };
    // An empty value and a relative path both fall back to ~/.local/share, just as an unset
    // variable does.
    for (const auto &c : cases) {
        if (c.value != nullptr) {
            qputenv("XDG_DATA_HOME", c.value);
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
        EXPECT_EQ(JobStore::defaultPath(), c.want) << (c.value != nullptr ? c.value : "unset");
    }
    if (wasSet) {
        qputenv("XDG_DATA_HOME", saved);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

TEST_F(JobStoreTest, KeepsJobsAcrossRestarts) {
    QList<Job> jobs;
    {
        JobStore store(path);
        ASSERT_EQ(store.opened(), JobStore::Opened::Kept);
        EXPECT_TRUE(store.keeping());
        EXPECT_TRUE(store.problem().isEmpty());
        // The jobs are put in shuffled order. Their positions, not the order of the puts, decide
        // how they load.
        for (const int i : {3, 0, 4, 1, 2}) {
            store.put(sample(i));
        }
    }
    Job replaced = sample(1);
    {
        JobStore store(path);
        expectJobs(store.load(), {sample(0), sample(1), sample(2), sample(3), sample(4)});
        replaced.state = JobState::Failed;
        replaced.failure = QStringLiteral("The server closed the connection.");
        replaced.finished = QDateTime();
        replaced.position = 9;
        // A put with an existing key replaces that row. Position 9 moves the job behind the
        // others, as the last expectation shows.
        store.put(replaced);
        store.remove(sample(0).key);
        // Removing a key that is not there changes nothing, and the store keeps working.
        store.remove(QStringLiteral("NoSuchKey"));
    }
    JobStore store(path);
    EXPECT_EQ(store.opened(), JobStore::Opened::Kept);
    expectJobs(store.load(), {sample(2), sample(3), sample(4), replaced});
}

TEST_F(JobStoreTest, LoadsTenThousandJobs) {
    constexpr int kCount = 10000;
    QList<Job> want;
    {
        JobStore store(path);
        // The jobs are written from last to first, so loading them in position order cannot pass
        // just by following insertion order.
        for (int i = kCount - 1; i >= 0; --i) {
            store.put(sample(i));
        }
        ASSERT_TRUE(store.keeping());
    }
    for (int i = 0; i < kCount; ++i) {
        want.append(sample(i));
    }
    JobStore store(path);
    expectJobs(store.load(), want);
}

TEST_F(JobStoreTest, PassesOverRowsItCannotShow) {
    makeList(path, 2);
    // Each row breaks one rule: state 8, action 2, state −1, or a convert_total of 2^32, which is
    // too large for 32 bits. All four are skipped, including the changed Key1. The file still
    // counts as Kept.
    sql(path, "INSERT INTO jobs (key, action, state, position) VALUES ('BadState', 0, 8, 0.5), "
              "('BadAction', 2, 0, 0.7), ('NegativeState', 0, -1, 0.8);"
              "UPDATE jobs SET convert_total = 4294967296 WHERE key = 'Key1';");
    JobStore store(path);
    EXPECT_EQ(store.opened(), JobStore::Opened::Kept);
    expectJobs(store.load(), {sample(0)});
}

// A child process writes jobs one by one and is killed in the middle; every job it had finished
// writing must come back, each one whole.
TEST_F(JobStoreTest, KeepsEveryFinishedWriteWhenTheProgramIsKilled) {
    constexpr int kBeforeKill = 300;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        JobStore store(path);
        // The child reports an index only after put() has returned. Any index the parent reads is
        // therefore a write that had finished.
        for (int i = 0; store.keeping(); ++i) {
            store.put(sample(i));
            // The loop stops once the pipe can no longer be written.
            if (::write(pipeFds[1], &i, sizeof i) != sizeof i) {
                break;
            }
        }
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    int written = -1;
    int i = 0;
    // The parent reads reports until it sees index 300. The child may be several puts further
    // along when it is killed.
    while (written < kBeforeKill && ::read(pipeFds[0], &i, sizeof i) == sizeof i) {
        written = i;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    // This holds only if the child reached 300 puts before the kill.
    ASSERT_EQ(written, kBeforeKill);

    JobStore store(path);
    EXPECT_EQ(store.opened(), JobStore::Opened::Kept);
    const QList<Job> jobs = store.load();
    // At least rows 0 to 300 (301 jobs) must be there. The row being written at the kill may or
    // may not appear, but every row present must equal sample(n) in order, with no gap and no torn
    // row.
    ASSERT_GT(jobs.size(), written);
    for (qsizetype n = 0; n < jobs.size(); ++n) {
        EXPECT_TRUE(fields(jobs[n]) == fields(sample(static_cast<int>(n)))) << "row " << n;
    }
}

TEST_F(JobStoreTest, MovesABrokenListAsideAndStartsEmpty) {
    const struct {
        const char *name;
        void (*make)(const QString &path);
    } cases[] = {
        {"random bytes",
         [](const QString &p) {
             // The fixed seed yields the same 8192 bytes on every run.
             std::mt19937 random(7);
             QByteArray bytes(8192, '\0');
             for (char &b : bytes) {
                 b = static_cast<char>(random());
             }
             write(p, bytes);
         }},
        {"a truncated database",
         [](const QString &p) {
             makeList(p, 200);
             const QByteArray whole = contents(p);
             // Only the first half of the file's bytes is kept.
             write(p, whole.left(whole.size() / 2));
         }},
        {"a damaged page",
         [](const QString &p) {
             makeList(p, 200);
             QByteArray bytes = contents(p);
             // The third 4096-byte block, starting at byte 8192, is overwritten with one repeated
             // byte.
             bytes.replace(2 * 4096, 4096, QByteArray(4096, '\x5a'));
             write(p, bytes);
         }},
        {"another program's jobs table", [](const QString &p) { sql(p, "CREATE TABLE jobs (x);"); }},
        {"no jobs table",
         [](const QString &p) { sql(p, "CREATE TABLE other (x); PRAGMA user_version = 1;"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so brokenFiles counts only the file that this case moved
        // aside.
        QTemporaryDir caseDir;
        const QString file = caseDir.path() + QStringLiteral("/jobs.sqlite");
        c.make(file);
        const QByteArray before = contents(file);
        {
            JobStore store(file);
            EXPECT_EQ(store.opened(), JobStore::Opened::MovedAside);
            EXPECT_TRUE(store.keeping());
            const QStringList broken = brokenFiles(file);
            ASSERT_EQ(broken.size(), 1);
            const QString moved = caseDir.path() + QLatin1Char('/') + broken.first();
            // The moved file must match the original byte for byte.
            EXPECT_EQ(contents(moved), before);
            EXPECT_TRUE(store.problem().contains(moved)) << store.problem().toStdString();
            EXPECT_TRUE(store.load().isEmpty());
            // The fresh database must take writes, and the next open must find it Kept with just
            // this job.
            store.put(sample(5));
        }
        JobStore store(file);
        EXPECT_EQ(store.opened(), JobStore::Opened::Kept);
        expectJobs(store.load(), {sample(5)});
    }
}

// quick_check does not compare an index with its table, so this damage only shows while reading.
TEST_F(JobStoreTest, MovesAsideAListThatBreaksWhileLoading) {
    makeList(path, 3);
    // The index's schema row is saved into a table and then deleted, so the next statement runs
    // while SQLite does not know the index exists.
    sql(path, "CREATE TABLE saved AS SELECT * FROM sqlite_schema WHERE name = 'jobs_position';"
              "PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = 'jobs_position';");
    // The row leaves the table, but the index keeps its entry for it.
    sql(path, "DELETE FROM jobs WHERE key = 'Key1';");
    // Putting the schema row back makes the index list a row the table no longer has.
    sql(path, "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema SELECT * FROM saved;");
    JobStore store(path);
    ASSERT_EQ(store.opened(), JobStore::Opened::Kept);
    EXPECT_TRUE(store.load().isEmpty());
    // The failure during load() moves the file aside then, and opened() reports MovedAside from
    // that point on.
    EXPECT_EQ(store.opened(), JobStore::Opened::MovedAside);
    EXPECT_EQ(brokenFiles(path).size(), 1);
    EXPECT_FALSE(store.problem().isEmpty());
    store.put(sample(5));
    EXPECT_TRUE(store.keeping());
    expectJobs(store.load(), {sample(5)});
}

TEST_F(JobStoreTest, LeavesANewerListAsItIs) {
    const struct {
        const char *name;
        const char *statements;
    } cases[] = {
        {"rollback journal", "CREATE TABLE jobs (key TEXT PRIMARY KEY, later BLOB);"
                             "INSERT INTO jobs VALUES ('Key1', x'00'); PRAGMA user_version = 99;"},
        {"log not yet applied",
         "PRAGMA journal_mode = WAL; CREATE TABLE jobs (key TEXT PRIMARY KEY, later BLOB);"
         "INSERT INTO jobs VALUES ('Key1', x'00'); PRAGMA user_version = 99;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString file = caseDir.path() + QStringLiteral("/jobs.sqlite");
        const QString log = file + QStringLiteral("-wal");
        // keepLog leaves the WAL case's row in the -wal file. For the rollback-journal case it
        // changes nothing.
        sql(file, c.statements, true);
        const QByteArray before = contents(file);
        const QByteArray logBefore = contents(log);
        {
            JobStore store(file);
            EXPECT_EQ(store.opened(), JobStore::Opened::NewerSchema);
            EXPECT_FALSE(store.keeping());
            EXPECT_FALSE(store.problem().isEmpty());
            EXPECT_TRUE(store.load().isEmpty());
            store.put(sample(1));
            store.remove(QStringLiteral("Key1"));
        }
        EXPECT_EQ(contents(file), before);
        // The unchanged log shows that the store neither applied the log to the database nor added
        // to it.
        EXPECT_EQ(contents(log), logBefore);
        EXPECT_TRUE(brokenFiles(file).isEmpty());
    }
}

// By the permission bits, so that it holds for root too.
TEST_F(JobStoreTest, KeepsNothingWhereItCannotWrite) {
    const QString folder = QFileInfo(path).absolutePath();
    const struct {
        const char *name;
        QString target;
        QFileDevice::Permissions mode;
    } cases[] = {
        {"read-only folder", folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner},
        {"read-only file", path, QFileDevice::ReadOwner},
    };
    // The list is made before any permission is changed. Both cases then reopen this same file.
    makeList(path, 2);
    const QByteArray before = contents(path);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QFileDevice::Permissions old = QFile::permissions(c.target);
        ASSERT_TRUE(QFile::setPermissions(c.target, c.mode));
        {
            JobStore store(path);
            EXPECT_EQ(store.opened(), JobStore::Opened::Unavailable);
            EXPECT_FALSE(store.keeping());
            EXPECT_FALSE(store.problem().isEmpty());
            EXPECT_TRUE(store.load().isEmpty());
            store.put(sample(3));
            store.remove(sample(0).key);
        }
        // The old bits are restored before the next case, or the folder would stay read-only for
        // it.
        QFile::setPermissions(c.target, old);
        EXPECT_EQ(contents(path), before);
    }
}

TEST(JobStore, IsTheUsersAloneWhateverTheUmask) {
    // A mask of 0 would leave group and others full access. A mask of 0277 would remove the
    // owner's own write bit. The store must reach 0700 and 0600 under both.
    for (const mode_t mask : {0000, 0277}) {
        SCOPED_TRACE(mask);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/vidtrawl/jobs.sqlite");
        const mode_t oldMask = ::umask(mask);
        {
            JobStore store(path);
            store.put(sample(0));
            EXPECT_TRUE(store.keeping());
            // The checks run while the store is open, because SQLite may delete the -wal and -shm
            // files when the last connection closes.
            EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700);
            EXPECT_EQ(modeOf(path), 0600);
            EXPECT_EQ(modeOf(path + QStringLiteral("-wal")), 0600);
            EXPECT_EQ(modeOf(path + QStringLiteral("-shm")), 0600);
        }
        ::umask(oldMask);
    }
}

// Runs where tests/download/small_fs.sh could mount a small file system (VIDTRAWL_SMALL_FS).
TEST(JobStoreDiskFull, StopsKeepingWhenTheDiskFillsUp) {
    const QString smallFs = qEnvironmentVariable("VIDTRAWL_SMALL_FS");
    if (smallFs.isEmpty()) {
        GTEST_SKIP() << "no small file system to fill";
    }
    const QString file = smallFs + QStringLiteral("/vidtrawl/jobs.sqlite");
    JobStore store(file);
    ASSERT_EQ(store.opened(), JobStore::Opened::Kept);
    Job big = sample(1);
    // 65536 characters make each job large enough that at most 100 puts fill a small file system.
    big.failure = QString(64 * 1024, QLatin1Char('x'));
    // The loop stops at the first put after which the store has stopped keeping.
    for (int i = 0; i < 100 && store.keeping(); ++i) {
        big.key = QStringLiteral("Big%1").arg(i);
        store.put(big);
    }
    EXPECT_FALSE(store.keeping());
    const QString problem = store.problem();
    EXPECT_TRUE(problem.startsWith(QStringLiteral("The job list will not be kept"))) << problem.toStdString();
    // Once keeping has stopped, put() and remove() do nothing. load() returns nothing, and the
    // first problem text is kept unchanged.
    store.put(sample(2));
    store.remove(big.key);
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_EQ(store.problem(), problem);
}
