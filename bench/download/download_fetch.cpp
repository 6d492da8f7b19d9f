// download_fetch [--connections N] URL FILE: downloads URL into FILE with DownloaderIII, as the
// program does; --connections splits the download over N connections (1 to 16) through
// DownloaderIII::setConnections, otherwise the downloader keeps its own choice.
// Exits 0 after DownloadComplete; 1 with the failure's text on standard error after DownloadError.
#include "core/transfer/DownloaderIII.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int connections = 0;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--connections") == 0) {
        char *end = nullptr;
        const long n = std::strtol(argv[2], &end, 10);
        connections = *end == '\0' && n >= 1 && n <= 16 ? static_cast<int>(n) : -1;
        first = 3;
    }
    if (argc - first != 2 || connections < 0) {
        std::fprintf(stderr, "usage: %s [--connections 1-16] URL FILE\n", argv[0]);
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[first]);
    const QString file = QString::fromLocal8Bit(argv[first + 1]);
    int status = 1;
    DownloaderIII downloader;
    if (connections > 0) {
        downloader.setConnections(connections);
    }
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
