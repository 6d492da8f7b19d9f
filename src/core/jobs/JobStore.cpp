#include "core/jobs/JobStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Long enough to outwait another process's checkpoint, short enough not to hang the start.
constexpr int kBusyTimeoutMs = 5000;

// The columns in the order put() binds them and load() reads them.
constexpr char kColumns[] = "key, action, url, source_file, folder, name, original_name, format, size_text, "
                            "state, percent, fraction, completed_bytes, speed, convert_total, "
                            "convert_position, output_bytes, failure, created, finished, position, resume, stream";
constexpr int kColumnCount = 23;

// Step k brings a database of user_version k to k + 1; a new schema appends its step here. Times are
// milliseconds since the epoch, NULL when there is none.
constexpr const char *kMigrations[] = {
    "CREATE TABLE IF NOT EXISTS jobs ("
    " key TEXT PRIMARY KEY NOT NULL, action INTEGER, url TEXT, source_file TEXT, folder TEXT, name TEXT,"
    " original_name TEXT, format TEXT, size_text TEXT, state INTEGER, percent INTEGER, fraction REAL,"
    " completed_bytes INTEGER, speed INTEGER, convert_total INTEGER, convert_position INTEGER,"
    " output_bytes INTEGER, failure TEXT, created INTEGER, finished INTEGER, position INTEGER);"
    "CREATE INDEX IF NOT EXISTS jobs_position ON jobs(position);",
    // What an unfinished download's spool holds (ResumePoint's text); empty when nothing.
    "ALTER TABLE jobs ADD COLUMN resume TEXT NOT NULL DEFAULT '';",
    // A stream job's manifest and chosen variants (StreamSpec's text); empty for a plain file.
    "ALTER TABLE jobs ADD COLUMN stream TEXT NOT NULL DEFAULT '';",
};
static_assert(std::size(kMigrations) == JobStore::kSchemaVersion);

QString notKept(const QString &reason) {
    return QStringLiteral("The job list will not be kept: %1.").arg(reason);
}

QString errorOf(sqlite3 *db) {
    return QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString shown(const QString &path) {
    return QDir::toNativeSeparators(path);
}

// An error while the file is only being read says its content is bad, unless it is about the place:
// permissions, a lock held elsewhere, a full disk or memory.
bool placeError(int rc) {
    switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_FULL:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_AUTH:
        return true;
    default:
        return false;
    }
}

// An error while writing is the place's, unless the content shows through: damage, or tables that
// are not the ones this program makes.
bool contentError(int rc) {
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_ERROR:
        return true;
    default:
        return false;
    }
}

// Permission bits, not access(): root may write anything, yet a file or folder its user made
// read-only should be left alone all the same.
bool writable(const struct stat &st, const QByteArray &native, int how) {
    return (st.st_mode & S_IWUSR) != 0 && ::access(native.constData(), how) == 0;
}

// Makes the folder (user-only) and the empty file (0600, whatever the umask) where they are missing.
bool prepareFile(const QString &path, QString &reason) {
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(nativeFolder.constData(), &st) != 0) {
        if (!QDir().mkpath(folder) || ::chmod(nativeFolder.constData(), S_IRWXU) != 0 ||
            ::stat(nativeFolder.constData(), &st) != 0) {
            reason = QStringLiteral("the folder %1 cannot be made").arg(shown(folder));
            return false;
        }
    }
    // The log and its index are made beside the file, and a broken file is renamed there.
    if (!S_ISDIR(st.st_mode) || !writable(st, nativeFolder, W_OK | X_OK)) {
        reason = QStringLiteral("the folder %1 is read-only").arg(shown(folder));
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            reason = QStringLiteral("%1 is not a file").arg(shown(path));
            return false;
        }
        if (!writable(st, native, R_OK | W_OK)) {
            reason = QStringLiteral("%1 is read-only").arg(shown(path));
            return false;
        }
        return true;
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno != EEXIST) {
        reason = QStringLiteral("%1 cannot be made (%2)").arg(shown(path), systemError());
        return false;
    }
    if (fd >= 0) {
        const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
        ::close(fd);
        if (!ok) {
            reason = QStringLiteral("%1 cannot be made private (%2)").arg(shown(path), systemError());
            return false;
        }
    }
    return true;
}

// A file made by an earlier program or by hand may be readable by others; the list is the user's.
// SQLite gives the log and its index the main file's mode when it makes them.
void makePrivate(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::chmod(native.constData(), st.st_mode & S_IRWXU);
    }
}

int exec(sqlite3 *db, const char *sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The first column of the first row (empty when there is none).
int single(sqlite3 *db, const char *sql, QByteArray &value) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            value = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            value.clear();
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    return rc;
}

QString textAt(sqlite3_stmt *st, int column) {
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)),
                             sqlite3_column_bytes(st, column));
}

// Read back in UTC, as the engine makes them: the same moment, without a look at the local time
// zone (a file check per call in the C library) or a time zone object for each of the list's
// thousands of times.
QDateTime timeAt(sqlite3_stmt *st, int column) {
    if (sqlite3_column_type(st, column) == SQLITE_NULL) {
        return {};
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(st, column), QTimeZone::UTC);
#else
    return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(st, column), Qt::UTC);
#endif
}

template <typename T> bool fits(std::int64_t value) {
    return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

// A row that cannot be shown as it was (an action or state this program does not know, numbers out
// of range) is passed over; the rest of the list still comes back.
bool readRow(sqlite3_stmt *st, Job &job) {
    const std::int64_t action = sqlite3_column_int64(st, 1);
    const std::int64_t state = sqlite3_column_int64(st, 9);
    const std::int64_t percent = sqlite3_column_int64(st, 10);
    const std::int64_t convertTotal = sqlite3_column_int64(st, 14);
    const std::int64_t convertPosition = sqlite3_column_int64(st, 15);
    if (action < 0 || action > static_cast<int>(JobAction::Convert) || state < 0 ||
        state > static_cast<int>(JobState::Failed) || !fits<int>(percent) ||
        !fits<std::int32_t>(convertTotal) || !fits<std::int32_t>(convertPosition)) {
        return false;
    }
    job.key = textAt(st, 0);
    job.action = static_cast<JobAction>(action);
    job.url = textAt(st, 2);
    job.sourceFile = textAt(st, 3);
    job.folder = textAt(st, 4);
    job.name = textAt(st, 5);
    job.originalName = textAt(st, 6);
    job.format = textAt(st, 7);
    job.sizeText = textAt(st, 8);
    job.state = static_cast<JobState>(state);
    job.percent = static_cast<int>(percent);
    job.fraction = sqlite3_column_double(st, 11);
    job.completedBytes = sqlite3_column_int64(st, 12);
    job.speed = sqlite3_column_int64(st, 13);
    job.convertTotal = static_cast<std::int32_t>(convertTotal);
    job.convertPosition = static_cast<std::int32_t>(convertPosition);
    job.outputBytes = sqlite3_column_int64(st, 16);
    job.failure = textAt(st, 17);
    job.created = timeAt(st, 18);
    job.finished = timeAt(st, 19);
    job.position = sqlite3_column_int64(st, 20);
    job.resume = textAt(st, 21);
    job.stream = textAt(st, 22);
    return true;
}

} // namespace

QString JobStore::defaultPath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return base + QStringLiteral("/vidtrawl/jobs.sqlite");
}

JobStore::JobStore(const QString &path) : m_path(path) {
    m_opened = open();
}

JobStore::~JobStore() {
    close();
}

JobStore::Opened JobStore::open() {
    QString reason;
    if (!prepareFile(m_path, reason)) {
        tell(notKept(reason));
        return Opened::Unavailable;
    }
    switch (connect(reason)) {
    case Fault::None:
        return Opened::Kept;
    case Fault::Newer:
        close();
        tell(QStringLiteral("The job list was written by a newer version of Vidtrawl; it is left as it is "
                            "and this run's jobs will not be kept."));
        return Opened::NewerSchema;
    case Fault::Unwritable:
        close();
        tell(notKept(reason));
        return Opened::Unavailable;
    case Fault::Broken:
        break;
    }
    return startAgain();
}

JobStore::Fault JobStore::connect(QString &reason) {
    const QByteArray native = QFile::encodeName(m_path);
    int rc = sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        reason = errorOf(m_db);
        return Fault::Unwritable;
    }
    // Until the file has passed the checks below nothing is written to it, not even the checkpoint
    // SQLite makes on closing: a newer program's file stays as it was, and a broken one is moved
    // aside with the bytes it had.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (sqlite3_db_readonly(m_db, "main") != 0) {
        reason = QStringLiteral("%1 is read-only").arg(shown(m_path));
        return Fault::Unwritable;
    }
    const auto readFailed = [&](int code) {
        reason = errorOf(m_db);
        return placeError(code) ? Fault::Unwritable : Fault::Broken;
    };
    QByteArray value;
    rc = single(m_db, "PRAGMA user_version", value);
    if (rc != SQLITE_OK) {
        return readFailed(rc);
    }
    const int version = value.toInt();
    if (version > kSchemaVersion) {
        return Fault::Newer;
    }
    if (version < 0) {
        reason = QStringLiteral("unknown schema version %1").arg(version);
        return Fault::Broken;
    }
    rc = single(m_db, "PRAGMA quick_check", value);
    if (rc != SQLITE_OK) {
        return readFailed(rc);
    }
    if (value != "ok") {
        reason = QString::fromUtf8(value);
        return Fault::Broken;
    }

    makePrivate(m_path);
    makePrivate(m_path + QStringLiteral("-wal"));
    makePrivate(m_path + QStringLiteral("-shm"));

    const auto writeFailed = [&](int code) {
        reason = errorOf(m_db);
        return contentError(code) ? Fault::Broken : Fault::Unwritable;
    };
    const auto prepare = [&] {
        const QByteArray put = "INSERT OR REPLACE INTO jobs (" + QByteArray(kColumns) + ") VALUES (?" +
                               QByteArray(",?").repeated(kColumnCount - 1) + ")";
        int code = sqlite3_prepare_v3(m_db, put.constData(), -1, SQLITE_PREPARE_PERSISTENT, &m_put, nullptr);
        if (code == SQLITE_OK) {
            code = sqlite3_prepare_v3(m_db, "DELETE FROM jobs WHERE key = ?", -1, SQLITE_PREPARE_PERSISTENT,
                                      &m_remove, nullptr);
        }
        return code;
    };
    if (version < kSchemaVersion) {
        // All steps and the new version in one transaction, the statements prepared inside it: a
        // table that does not fit is found before anything is committed, and the file is moved
        // aside as it was.
        rc = exec(m_db, "BEGIN IMMEDIATE");
        if (rc != SQLITE_OK) {
            return writeFailed(rc);
        }
        for (int step = version; step < kSchemaVersion && rc == SQLITE_OK; ++step) {
            rc = exec(m_db, kMigrations[step]);
        }
        if (rc == SQLITE_OK) {
            rc = exec(m_db,
                      QByteArray("PRAGMA user_version = " + QByteArray::number(kSchemaVersion)).constData());
        }
        if (rc == SQLITE_OK) {
            rc = prepare();
        }
        if (rc == SQLITE_OK) {
            rc = exec(m_db, "COMMIT");
        }
        if (rc != SQLITE_OK) {
            const Fault fault = writeFailed(rc);
            sqlite3_finalize(m_put);
            sqlite3_finalize(m_remove);
            m_put = m_remove = nullptr;
            exec(m_db, "ROLLBACK");
            return fault;
        }
    } else if ((rc = prepare()) != SQLITE_OK) {
        return writeFailed(rc);
    }

    // In WAL mode a crash loses at most the last transaction and never damages the file, so the log
    // need not be synced on every commit.
    rc = single(m_db, "PRAGMA journal_mode = WAL", value);
    if (rc == SQLITE_OK) {
        rc = exec(m_db, "PRAGMA synchronous = NORMAL");
    }
    if (rc != SQLITE_OK) {
        return writeFailed(rc);
    }
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return Fault::None;
}

JobStore::Opened JobStore::startAgain() {
    close();
    QString movedTo;
    QString reason;
    if (!moveAside(movedTo, reason)) {
        tell(notKept(reason));
        return Opened::Unavailable;
    }
    const QString moved =
        QStringLiteral("The job list could not be read; it was moved aside as %1 and the list starts empty.")
            .arg(shown(movedTo));
    if (!prepareFile(m_path, reason) || connect(reason) != Fault::None) {
        close();
        tell(moved + QLatin1Char(' ') + notKept(reason));
        return Opened::Unavailable;
    }
    tell(moved);
    return Opened::MovedAside;
}

bool JobStore::moveAside(QString &movedTo, QString &reason) {
    const QString stem = m_path + QStringLiteral(".broken-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal")); ++n) {
        target = stem + QLatin1Char('-') + QString::number(n);
    }
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(target).constData()) != 0) {
        reason = QStringLiteral("%1 cannot be moved aside (%2)").arg(shown(m_path), systemError());
        return false;
    }
    movedTo = target;
    // The log and a leftover rollback journal belong to the broken file: applied to the new one they
    // would bring the damage back. They go along with it (an empty log is dropped); the log's index
    // is only a cache and is dropped.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        const QString side = m_path + suffix;
        const QFileInfo info(side);
        if (!info.exists()) {
            continue;
        }
        if ((info.size() == 0 || !QFile::rename(side, target + suffix)) && !QFile::remove(side)) {
            reason = QStringLiteral("%1 cannot be moved aside").arg(shown(side));
            return false;
        }
    }
    ::unlink(QFile::encodeName(m_path + QStringLiteral("-shm")).constData());
    return true;
}

void JobStore::close() {
    sqlite3_finalize(m_put);
    sqlite3_finalize(m_remove);
    m_put = m_remove = nullptr;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void JobStore::fail(const QString &reason) {
    close();
    tell(notKept(reason));
}

void JobStore::tell(const QString &problem) {
    if (m_problem.isEmpty()) {
        m_problem = problem;
    }
}

QList<Job> JobStore::load() {
    QList<Job> jobs;
    if (m_db == nullptr) {
        return jobs;
    }
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(
        m_db, QByteArray("SELECT " + QByteArray(kColumns) + " FROM jobs ORDER BY position").constData(), -1,
        &st, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Job job;
            if (readRow(st, job)) {
                jobs.append(std::move(job));
            }
        }
    }
    const QString reason = errorOf(m_db);
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) {
        return jobs;
    }
    if (placeError(rc)) {
        fail(reason);
    } else {
        m_opened = startAgain();
    }
    return {};
}

void JobStore::put(const Job &job) {
    if (m_db == nullptr) {
        return;
    }
    int rc = SQLITE_OK;
    int column = 0;
    const auto text = [&](const QString &value) {
        const QByteArray utf8 = value.toUtf8();
        ++column;
        if (rc == SQLITE_OK) {
            rc = sqlite3_bind_text64(m_put, column, utf8.constData(),
                                     static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    };
    const auto number = [&](std::int64_t value) {
        ++column;
        if (rc == SQLITE_OK) {
            rc = sqlite3_bind_int64(m_put, column, value);
        }
    };
    const auto real = [&](double value) {
        ++column;
        if (rc == SQLITE_OK) {
            rc = sqlite3_bind_double(m_put, column, value);
        }
    };
    const auto time = [&](const QDateTime &value) {
        ++column;
        if (rc == SQLITE_OK) {
            rc = value.isValid() ? sqlite3_bind_int64(m_put, column, value.toMSecsSinceEpoch())
                                 : sqlite3_bind_null(m_put, column);
        }
    };
    text(job.key);
    number(static_cast<std::int64_t>(job.action));
    text(job.url);
    text(job.sourceFile);
    text(job.folder);
    text(job.name);
    text(job.originalName);
    text(job.format);
    text(job.sizeText);
    number(static_cast<std::int64_t>(job.state));
    number(job.percent);
    real(job.fraction);
    number(job.completedBytes);
    number(job.speed);
    number(job.convertTotal);
    number(job.convertPosition);
    number(job.outputBytes);
    text(job.failure);
    time(job.created);
    time(job.finished);
    number(job.position);
    text(job.resume);
    text(job.stream);
    Q_ASSERT(column == kColumnCount);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(m_put);
    }
    const QString reason = errorOf(m_db);
    sqlite3_reset(m_put);
    sqlite3_clear_bindings(m_put);
    if (rc != SQLITE_DONE) {
        fail(reason);
    }
}

void JobStore::remove(const QString &key) {
    if (m_db == nullptr) {
        return;
    }
    const QByteArray utf8 = key.toUtf8();
    int rc = sqlite3_bind_text64(m_remove, 1, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(m_remove);
    }
    const QString reason = errorOf(m_db);
    sqlite3_reset(m_remove);
    sqlite3_clear_bindings(m_remove);
    if (rc != SQLITE_DONE) {
        fail(reason);
    }
}
