/*
 * Finds processes by executable file name by walking the numeric folders of /proc. forEachProcess
 * lists them, optionally keeps only the children of a given parent through statOf's parent pid,
 * and asks executableName for each name. IsProcessRunning and KillProcess each pass it a predicate
 * that stops the walk on the first match. executableName skips zombie and dead processes and falls
 * back from the exe link to argv[0] and then to comm.
 */
#include "core/platform/ProcessList.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace {

QByteArray readProcFile(pid_t pid, const char *what) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

// State letter and parent pid from /proc/<pid>/stat. The command name there is in parentheses
// and may itself hold spaces and parentheses, so the fields are read after the last ')'.
bool statOf(pid_t pid, char &state, pid_t &ppid) {
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return false;
    }
    // close + 2 skips the ')' and the space after it. For "12 (a) b) S 1 ..." the fields start
    // "S", "1", so state is 'S' and ppid is 1.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty()) {
        return false;
    }
    state = fields[0].at(0);
    ppid = static_cast<pid_t>(fields[1].toLongLong());
    return true;
}

// Calls visit(pid, executable name) for every live process until it returns true.
bool forEachProcess(pid_t parent, const std::function<bool(pid_t, const QString &)> &visit) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toLongLong(&numeric));
        // Non-numeric entries such as self are skipped.
        if (!numeric || pid <= 0) {
            continue;
        }
        if (parent > 0) {
            char state = 0;
            pid_t ppid = 0;
            if (!statOf(pid, state, ppid) || ppid != parent) {
                continue;
            }
        }
        const QString name = ProcessList::executableName(pid);
        if (!name.isEmpty() && visit(pid, name)) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace ProcessList {

QString executableName(pid_t pid) {
    char state = 0;
    pid_t ppid = 0;
    // Zombie ('Z') and dead ('X') entries count as gone and yield empty text, which forEachProcess
    // skips.
    if (!statOf(pid, state, ppid) || state == 'Z' || state == 'X') {
        return {};
    }
    // The executable's own file name where we may read the link; otherwise the program name
    // the process was started with.
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!target.isEmpty()) {
        const QString deleted = QStringLiteral(" (deleted)");
        // The link of a process whose executable file was removed ends in " (deleted)". It is cut
        // so the name still matches.
        if (target.endsWith(deleted)) {
            target.chop(deleted.size());
        }
        return QFileInfo(target).fileName();
    }
    const QByteArray cmdline = readProcFile(pid, "cmdline");
    const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0'));
    if (!argv0.isEmpty()) {
        return QFileInfo(QFile::decodeName(argv0)).fileName();
    }
    return QString::fromUtf8(readProcFile(pid, "comm").trimmed());
}

bool IsProcessRunning(const QString &name, bool appendExe, pid_t parent) {
    QString wanted = name.toLower();
    if (appendExe) {
        static const char *const endings[] = {".exe", ".com", ".dll", ".wxe"};
        bool known = false;
        for (const char *e : endings) {
            known = known || wanted.endsWith(QLatin1String(e));
        }
        if (!known) {
            // Example: "Tool" is looked for as "tool.exe", while "tool.com" stays as it is.
            wanted += QStringLiteral(".exe");
        }
    }
    return forEachProcess(parent, [&](pid_t, const QString &exe) { return exe.toLower() == wanted; });
}

bool KillProcess(const QString &name, pid_t parent) {
    pid_t found = 0;
    forEachProcess(parent, [&](pid_t pid, const QString &exe) {
        if (exe == name) {
            found = pid;
            return true;
        }
        return false;
    });
    // Only the first match in /proc's listing order is killed, even when several processes share
    // the name.
    return found > 0 && ::kill(found, SIGKILL) == 0;
}

} // namespace ProcessList
