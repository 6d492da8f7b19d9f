#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

// Shared pieces of the conversion tests: generated clips, ffprobe, small scripts standing in for
// the encoder or FFmpeg, and process checks.
namespace ConvertTest {

// The built program folder (holds avformat.dll), ending in "/".
QString programFolder();

// Clips made once per test process with FFmpeg's own test sources (never committed):
//   video: 2 s, 128x96 at 25 fps, MPEG-4 video and AAC audio in MP4;
//   audio: 2 s MP3 that carries a cover picture, as downloaded music often does.
struct Clips {
    QString video;
    QString audio;
    bool ok = false;
};
const Clips &clips();

struct Probe {
    bool ok = false;
    QString format;     // ffprobe's format_name
    QString majorBrand; // MP4 family brand ("qt  ", "isom", "3gp4", "3g2a"); empty otherwise
    QStringList videoCodecs;
    QStringList audioCodecs;
    int width = 0;
    int height = 0;
};
Probe probe(const QString &file);

// Writes an executable /bin/sh script.
QString writeScript(const QString &path, const QByteArray &body);

// Runs the event loop until condition holds or ms pass; returns the condition.
bool waitUntil(const std::function<bool()> &condition, int ms = 20000);
bool processAlive(pid_t pid);
// Live children of pid.
QList<pid_t> childrenOf(pid_t pid);

// Sets (or, with a null value, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace ConvertTest
