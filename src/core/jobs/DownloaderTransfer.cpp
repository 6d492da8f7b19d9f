/*
 * Adapts DownloaderIII to the Transfer interface. begin starts it with the job's URL, target,
 * spool choice, headers and resume point, and its reports become progress, finished and failed.
 * cancel marks the transfer so that errors raised by the cancel stay silent.
 */
#include "core/jobs/DownloaderTransfer.h"

#include "core/transfer/DownloaderIII.h"

DownloaderTransfer::DownloaderTransfer(QObject *parent)
    : Transfer(parent), m_downloader(new DownloaderIII(this)) {
    connect(m_downloader, &DownloaderIII::DownloadProgress, this, [this](Currency bytes) {
        emit progress(static_cast<std::int64_t>(bytes.toDouble()),
                      static_cast<std::int64_t>(m_downloader->FileSize().toDouble()), m_downloader->Speed);
    });
    connect(m_downloader, &DownloaderIII::DownloadComplete, this,
            [this] { emit finished(m_downloader->Filename()); });
    connect(m_downloader, &DownloaderIII::DownloadError, this, [this](const QString &reason) {
        // A cancel that could not remove the spool reports an error too; the job is over already.
        if (!m_cancelled) {
            emit failed(reason);
        }
    });
}

void DownloaderTransfer::begin(const TransferStart &start) {
    m_cancelled = false;
    m_downloader->setConnections(start.connections);
    // Resume text that is empty or does not parse gives a default ResumePoint.
    const auto resume = ResumePoint::fromText(start.resume.toStdString());
    m_downloader->BeginDownload(start.url, start.target, start.ownSpool, start.headers,
                                resume.value_or(ResumePoint()));
}

QString DownloaderTransfer::resumeText() const {
    const ResumePoint point = m_downloader->resumePoint();
    // An unusable point gives empty text, so nothing is kept for the job.
    return point.usable() ? QString::fromStdString(point.toText()) : QString();
}

void DownloaderTransfer::cancel() {
    // Set before the cancel call, so an error the cancel raises is already suppressed.
    m_cancelled = true;
    if (m_downloader->Busy()) {
        m_downloader->CancelAllDownload(true);
    }
}
