#pragma once

#include "core/jobs/Job.h"

#include <QList>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Keeps the job list in an SQLite database (WAL mode), so that the list comes back after a
// restart or a crash. One short transaction per change; nothing secret is ever written (a job
// record holds none). A store that cannot keep the list says so once through problem() and then
// accepts and forgets every change, so jobs run on regardless.
class JobStore {
public:
    enum class Opened {
        Kept,        // the database is in use
        MovedAside,  // it was corrupt or unreadable: moved to <file>.broken-<time>, a new one made
        NewerSchema, // written by a newer program: left untouched, nothing is kept this run
        Unavailable, // the folder or the file cannot be written: nothing is kept this run
    };

    // The database's place: $XDG_DATA_HOME/vidtrawl/jobs.sqlite (~/.local/share/vidtrawl/...).
    static QString defaultPath();

    // Opens (or creates, with its folder, user-only) the database at path.
    explicit JobStore(const QString &path);
    ~JobStore();
    JobStore(const JobStore &) = delete;
    JobStore &operator=(const JobStore &) = delete;

    Opened opened() const { return m_opened; }
    // Whether changes are written.
    bool keeping() const { return m_db != nullptr; }
    // What the user should be told once, or empty: why the list is not kept, or where a broken
    // database went.
    QString problem() const { return m_problem; }

    // Every job, in list order (by position).
    QList<Job> load();

    // Adds or replaces the job under its key.
    void put(const Job &job);
    void remove(const QString &key);

    // The schema this program writes.
    static constexpr int kSchemaVersion = 3;

private:
    // What keeps a database from use: its content (moved aside, a new one made), a newer schema,
    // or the place (nothing is kept).
    enum class Fault { None, Broken, Newer, Unwritable };

    Opened open();
    Fault connect(QString &reason);
    Opened startAgain();
    bool moveAside(QString &movedTo, QString &reason);
    void close();
    void fail(const QString &reason);
    void tell(const QString &problem);

    QString m_path;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_put = nullptr;
    sqlite3_stmt *m_remove = nullptr;
    Opened m_opened = Opened::Unavailable;
    QString m_problem;
};
