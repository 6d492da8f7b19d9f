#pragma once

#include <QByteArray>
#include <QString>

// What tests ask of the files a job leaves behind.

// The SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray sha256Of(const QString &path);

// ffprobe's name for the container of a media file ("avi", "mp3", ...); empty when it is not media.
QString probeFormat(const QString &file);

// Makes an FLV clip of FFmpeg's test picture and a tone: seconds long, size "WxH". False when
// FFmpeg fails.
bool makeFlvClip(const QString &file, int seconds, const QString &size);

// What ffprobe tells of a media file: its duration and whether it holds picture and sound. All
// zero when it is not media.
struct Probe {
    double durationSeconds = 0;
    bool video = false;
    bool audio = false;
};
Probe probeMedia(const QString &file);
