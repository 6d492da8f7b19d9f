#pragma once

#include "app/Currency.h"

#include <QObject>
#include <QString>

// What the main window needs of a size probe control: the downloader control's probe members and
// its progress event, under their names.
class SizeProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts a probe; the size arrives through DownloadProgress, whose handler reads FileSize()
    // and URL().
    virtual void GetURLFileSize(const QString &sURL) = 0;
    virtual Currency FileSize() const = 0;
    virtual QString URL() const = 0;

signals:
    void DownloadProgress(Currency CurBytes);
};
