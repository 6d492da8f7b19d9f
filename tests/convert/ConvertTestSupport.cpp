/*
 * Helpers for the conversion tests. They make sample media once with the ffmpeg command-line tool
 * and read stream facts back from ffprobe's JSON output. They also write small shell scripts and
 * check processes by reading /proc. clips() builds its files on the first call and keeps them in
 * one temporary folder for the life of the process, so every test shares them. ScopedEnv saves a
 * variable's prior state when constructed and puts it back when destroyed.
 */
#include "ConvertTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace ConvertTest {

namespace {

// Output channels are merged so the child cannot stall on an unread, full error stream. Success
// means the run finished within 60 s, exited normally and returned 0.
bool runFfmpeg(const QStringList &args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                  QStringLiteral("error"), QStringLiteral("-y")}
                                          << args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

QString programFolder() {
    return QStringLiteral(VIDTRAWL_PROGRAM_DIR "/");
}

const Clips &clips() {
    // Being static, the folder and the clips in it last until the process exits. Being local, it
    // is created only on the first call.
    static QTemporaryDir dir;
    // The lambda runs once under static initialization. Later calls return the same Clips,
    // including a false ok if a step failed.
    static const Clips made = [] {
        Clips c;
        c.video = dir.path() + QStringLiteral("/clip.mp4");
        c.audio = dir.path() + QStringLiteral("/song.mp3");
        const QString cover = dir.path() + QStringLiteral("/cover.png");
        // The && chain stops at the first failed step, leaving ok false. The cover image is made
        // before the MP3 because the MP3 step reads it as its second input and stores it as an
        // attached picture stream.
        c.ok = dir.isValid() &&
               runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25:duration=2", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "aac",
                          "-shortest", c.video}) &&
               runFfmpeg(
                   {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1:duration=1", "-frames:v", "1", cover}) &&
               runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=2", "-i", cover,
                          "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
                          "attached_pic", c.audio});
        return c;
    }();
    return made;
}

// Returns a default Probe, with ok false, if ffprobe fails or takes more than 30 s. Otherwise it
// fills the format fields and adds each stream's codec to the list for its type.
Probe probe(const QString &file) {
    Probe r;
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
             QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), file});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return r;
    }
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonObject format = root.value(QLatin1String("format")).toObject();
    r.format = format.value(QLatin1String("format_name")).toString();
    r.majorBrand =
        format.value(QLatin1String("tags")).toObject().value(QLatin1String("major_brand")).toString();
    for (const QJsonValue &v : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        const QString type = s.value(QLatin1String("codec_type")).toString();
        const QString codec = s.value(QLatin1String("codec_name")).toString();
        if (type == QLatin1String("video")) {
            r.videoCodecs << codec;
            r.width = s.value(QLatin1String("width")).toInt();
            // With several video streams, the width and height come from the last one.
            r.height = s.value(QLatin1String("height")).toInt();
        } else if (type == QLatin1String("audio")) {
            r.audioCodecs << codec;
        }
    }
    // ok rests on the format name alone, so a file with no streams still counts as probed.
    r.ok = !r.format.isEmpty();
    return r;
}

// The shebang is put in front of body. Permissions end up as owner read, write and execute only.
QString writeScript(const QString &path, const QByteArray &body) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write("#!/bin/sh\n" + body);
        f.close();
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// QTest::qWaitFor processes events between checks, so queued signals and timers run while waiting.
bool waitUntil(const std::function<bool()> &condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

// The state letter sits two characters after the last ')'. The last one is used because the
// command name in parentheses may itself contain ')'. Zombie (Z) and dead (X) states count as not
// alive, and so do a missing file and a pid of zero or less.
bool processAlive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}

// Scans every numeric entry in /proc. After ") " the first field is the state and the second is
// the parent pid, so fields[1] is compared with pid. Entries that vanish between listing and
// opening are skipped.
QList<pid_t> childrenOf(pid_t pid) {
    QList<pid_t> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool numeric = false;
        const pid_t child = static_cast<pid_t>(e.toInt(&numeric));
        if (!numeric) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == pid && processAlive(child)) {
            out << child;
        }
    }
    return out;
}

// Records whether the variable existed and its old value before changing it. A null value removes
// the variable; an empty non-null one sets it to the empty string.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    if (value.isNull()) {
        qunsetenv(name);
    } else {
        qputenv(name, value);
    }
}

// Restores the exact prior state: the old value if the variable existed, otherwise no variable at
// all.
ScopedEnv::~ScopedEnv() {
    if (m_had) {
        qputenv(m_name, m_old);
    } else {
        qunsetenv(m_name);
    }
}

} // namespace ConvertTest
