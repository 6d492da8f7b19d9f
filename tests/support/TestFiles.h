#pragma once

#include <QByteArray>
#include <QString>

// What tests ask of the files a job leaves behind.

// The SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray sha256Of(const QString &path);

// ffprobe's name for the container of a media file ("avi", "mp3", ...); empty when it is not media.
QString probeFormat(const QString &file);
