// download_fetch URL FILE: downloads URL into FILE with DownloaderIII, as the program does.
// Exits 0 after DownloadComplete; 1 with the failure's text on standard error after DownloadError.
#include "core/transfer/DownloaderIII.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    int status = 1;
    DownloaderIII downloader;
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete, &app, [&] {
        status = 0;
        app.quit();
    });
    QObject::connect(&downloader, &DownloaderIII::DownloadError, &app, [&](const QString &text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        app.quit();
    });
    QTimer::singleShot(0, &app, [&] { downloader.BeginDownload(url, file); });
    app.exec();
    return status;
}
