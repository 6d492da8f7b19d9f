/*
 * Gives whole-program tests a private copy of the built program folder inside a temporary folder,
 * with a home, config and runtime folder beside it. environment() points the program at those
 * folders, and runProgram starts a program under that environment. It waits within a timeout and
 * collects the exit code and both outputs.
 */
#include "support/ProgramFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace {

bool copyTree(const QString &from, const QString &to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        // The source prefix is swapped for the target: from "/b/prog", "/b/prog/lib/x.so" becomes
        // to + "/lib/x.so".
        const QString dst = to + src.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(dst);
        } else if (!QFile::copy(src, dst)) {
            // The first failed copy stops the walk, so later files are left uncopied.
            return false;
        }
    }
    return true;
}

} // namespace

ProgramFolder::ProgramFolder() {
    // False when the temporary folder failed or any file failed to copy; the home folders are made
    // either way.
    m_ok = m_dir.isValid() && copyTree(QStringLiteral(VIDTRAWL_PROGRAM_DIR), m_dir.path());
    QDir().mkpath(home() + QStringLiteral("/.config"));
    QDir().mkpath(home() + QStringLiteral("/run"));
    // The runtime folder is owner-only, as the XDG runtime folder rules require.
    QFile::setPermissions(home() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QProcessEnvironment ProgramFolder::environment(const QString &answer) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VIDTRAWL_MSGBOX"), answer);
    return env;
}

RunResult runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                     int timeoutMs) {
    RunResult r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs)) {
        // A program that never started gives the defaults: exit code -1, not finished, no output.
        return r;
    }
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        // After the timeout the process is killed and given up to 5 s to end, so its output can
        // still be read; finished stays false.
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
