#pragma once

#include "core/jobs/JobWorkers.h"

class DownloaderIII;

// A job's transfer through the program's downloader (a spool beside the target, renamed over it
// when whole).
class DownloaderTransfer : public Transfer {
    Q_OBJECT
public:
    explicit DownloaderTransfer(QObject *parent = nullptr);
    void begin(const TransferStart &start) override;
    void cancel() override;
    QString resumeText() const override;

private:
    DownloaderIII *m_downloader;
    bool m_cancelled = false;
};
