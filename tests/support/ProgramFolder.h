#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private copy of the built program folder, so a test can change or remove its files.
class ProgramFolder {
public:
    ProgramFolder();
    bool isValid() const { return m_ok; }
    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    QString file(const QString &name) const { return path() + name; }
    QString executable() const { return file(QStringLiteral("vidtrawl")); }

    // An environment for a whole-program run: private home, config and runtime folders, the
    // offscreen platform and message boxes answered automatically (answer: "auto" or "auto:No").
    QProcessEnvironment environment(const QString &answer = QStringLiteral("auto")) const;

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// The result of running a program to its end.
struct RunResult {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};
RunResult runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                     int timeoutMs = 20000);
