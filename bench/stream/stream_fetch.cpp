// stream_fetch [--connections N] MANIFEST_URL OUTPUT_FILE: fetches the stream of an HLS playlist or
// a DASH manifest with StreamTransfer, as a stream job of the program does, and joins it into
// OUTPUT_FILE; the best video and sound the manifest offers. --connections N (1 to 16, default 8)
// is the most segments fetched at once. The kind of manifest comes from the URL's ending (.m3u8,
// .mpd), else from the start of the manifest itself.
// Exits 0 after finished(); 1 with the failure's text on standard error after failed().
#include "core/detect/StreamManifest.h"
#include "core/detect/StreamSpec.h"
#include "core/jobs/StreamTransfer.h"
#include "core/transfer/UrlReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace {

std::optional<StreamKind> kindByName(const QUrl &url) {
    const QString path = url.path().toLower();
    if (path.endsWith(QLatin1String(".m3u8"))) {
        return StreamKind::Hls;
    }
    if (path.endsWith(QLatin1String(".mpd"))) {
        return StreamKind::Dash;
    }
    return std::nullopt;
}

// Reads the manifest at url once and hands its kind to then (none, with error set, when it is
// neither kind or cannot be read).
void readKind(const QUrl &url, QObject *context,
              std::function<void(std::optional<StreamKind>, const QString &error)> then) {
    auto *folder = new QTemporaryDir;
    const QString file = folder->filePath(QStringLiteral("manifest"));
    UrlReader &reader = UrlReader::shared();
    QString error;
    const std::uint64_t id =
        reader.start(QStringLiteral("stream_fetch manifest"), url.toString(QUrl::FullyEncoded), file, &error);
    if (id == 0) {
        delete folder;
        then(std::nullopt, error);
        return;
    }
    QObject::connect(&reader, &UrlReader::finished, context,
                     [id, file, folder, then](std::uint64_t done, const QString &, qint64, qint64,
                                              const QString &failure) {
                         if (done != id) {
                             return;
                         }
                         QFile manifest(file);
                         std::optional<StreamKind> kind;
                         if (failure.isEmpty() && manifest.open(QIODevice::ReadOnly)) {
                             kind = StreamManifests::kindOf(manifest.read(64 * 1024));
                         }
                         manifest.close();
                         delete folder;
                         then(kind, failure.isEmpty() && !kind
                                        ? QStringLiteral("not an HLS playlist or a DASH manifest")
                                        : failure);
                     });
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int connections = 8;
    QStringList words;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--connections") == 0 && i + 1 < argc) {
            char *end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            usage = usage || *end != '\0' || n < 1 || n > 16;
            connections = static_cast<int>(n);
        } else {
            words << QString::fromLocal8Bit(argv[i]);
        }
    }
    const QUrl url = words.size() == 2 ? QUrl(words[0], QUrl::StrictMode) : QUrl();
    if (usage || words.size() != 2 || !url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        std::fprintf(stderr, "usage: %s [--connections 1-16] MANIFEST_URL OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    const QString target = QFileInfo(words[1]).absoluteFilePath();

    int status = 1;
    StreamTransfer transfer;
    QObject::connect(&transfer, &Transfer::finished, &app, [&] {
        status = 0;
        app.quit();
    });
    QObject::connect(&transfer, &Transfer::failed, &app, [&](const QString &reason) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        app.quit();
    });
    const auto begin = [&](StreamKind kind) {
        StreamSpec stream;
        stream.kind = kind;
        stream.manifest = url;
        // video and audio left empty: the best pair the manifest has.
        transfer.begin(TransferStart{
            url.toString(QUrl::FullyEncoded), target, false, {}, {}, connections, stream.toText()});
    };
    QTimer::singleShot(0, &app, [&] {
        if (const std::optional<StreamKind> kind = kindByName(url)) {
            begin(*kind);
            return;
        }
        readKind(url, &app, [&](std::optional<StreamKind> kind, const QString &error) {
            if (kind) {
                begin(*kind);
            } else {
                std::fprintf(stderr, "%s: %s\n", qPrintable(url.toString()), qPrintable(error));
                app.quit();
            }
        });
    });
    app.exec();
    return status;
}
