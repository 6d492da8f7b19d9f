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

void DownloaderTransfer::begin(const QString &url, const QString &target, bool ownSpool,
                               const RequestHeaders &headers) {
    m_cancelled = false;
    m_downloader->BeginDownload(url, target, ownSpool, headers);
}

void DownloaderTransfer::cancel() {
    m_cancelled = true;
    if (m_downloader->Busy()) {
        m_downloader->CancelAllDownload(true);
    }
}
