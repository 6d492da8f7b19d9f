/*
 * Helpers that inspect the files jobs leave behind: a SHA-256 of a file's bytes, and checks and
 * test clips made by running ffprobe and ffmpeg as child processes. Each process call blocks until
 * the tool ends or its timeout passes.
 */
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>

QByteArray sha256Of(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Reads the whole open file through the hash in chunks.
    h.addData(&f);
    return h.result();
}

QString probeFormat(const QString &file) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                        QStringLiteral("-show_entries"), QStringLiteral("format=format_name"),
                                        QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), file});
    p.waitForFinished(20000);
    // "nw=1:nk=1" prints the bare value without section wrappers or key, so only the trailing
    // newline is trimmed; the name can be a comma-separated list.
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

bool makeFlvClip(const QString &file, int seconds, const QString &size) {
    QProcess ffmpeg;
    // Two generated inputs of the same length, a test picture at 25 frames per second and a 440 Hz
    // sine. The output type follows the file name, and -y overwrites an existing file.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=duration=%1:size=%2:rate=25").arg(seconds).arg(size),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:v"),
                  QStringLiteral("flv"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                  QStringLiteral("-ar"), QStringLiteral("44100"), file});
    // Waits up to two minutes; a timeout counts as failure.
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

Probe probeMedia(const QString &file) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("format=duration:stream=codec_type"), QStringLiteral("-of"),
             QStringLiteral("default=noprint_wrappers=1"), file});
    // Prints one "key=value" line per stream's codec_type and one for the format's duration,
    // without section wrappers.
    p.waitForFinished(60000);
    Probe result;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("duration=")) {
            // mid(9) skips "duration="; a value such as "N/A" reads as 0.
            result.durationSeconds = line.mid(9).toDouble();
        } else if (line == "codec_type=video") {
            result.video = true;
        } else if (line == "codec_type=audio") {
            result.audio = true;
        }
    }
    return result;
}
