/*
 * Reads one manifest body through a shared UrlReader into a file, then hands on its text or a
 * reason. Signals from the reader are matched against the id in m_read, so signals about other
 * reads, or about a read already cancelled, are ignored. end() is the one exit for a read that
 * started: it stops a read still running, checks the file's size, deletes the file and emits
 * exactly one of read() or failed().
 */
#include "core/detect/ManifestReader.h"

#include "core/detect/StreamManifest.h"
#include "core/transfer/UrlReader.h"

#include <QFile>
#include <QMetaObject>

ManifestReader::ManifestReader(UrlReader &reader, const QString &bodyFile, QObject *parent)
    : QObject(parent), m_reader(reader), m_bodyFile(bodyFile) {
    connect(
        &m_reader, &UrlReader::progress, this,
        [this](std::uint64_t id, const QString &, qint64 bytesRead, qint64 total) {
            // Id 0 never matches, because 0 means no read. Either the bytes so far or the
            // announced total passing the limit ends the read early; m_read is still set, so end()
            // cancels it.
            if (id == m_read && id != 0 &&
                (bytesRead > StreamLimits::kMaxManifestBytes || total > StreamLimits::kMaxManifestBytes)) {
                end(tooLargeText());
            }
        });
    connect(&m_reader, &UrlReader::finished, this,
            [this](std::uint64_t id, const QString &, qint64, qint64, const QString &error) {
                // m_read is cleared first so that end() does not cancel a read that has already
                // finished.
                if (id == m_read && id != 0) {
                    m_read = 0;
                    end(error);
                }
            });
}

ManifestReader::~ManifestReader() {
    cancel();
}

QString ManifestReader::tooLargeText() {
    return QStringLiteral("the manifest is larger than any real one");
}

void ManifestReader::start(const QUrl &url, const RequestHeaders &headers) {
    cancel();
    m_url = url;
    QString error;
    m_read = m_reader.start(QStringLiteral("stream-manifest"), url.toString(QUrl::FullyEncoded), m_bodyFile,
                            &error, headers);
    if (m_read == 0) {
        // Queued, so failed() arrives after start() returns; error is captured by value.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                emit failed(error.isEmpty() ? QStringLiteral("the manifest could not be read") : error);
            },
            Qt::QueuedConnection);
    }
}

void ManifestReader::cancel() {
    if (m_read != 0) {
        m_reader.cancelRead(m_read);
        m_read = 0;
    }
    // The body file is removed whether or not a read was under way.
    QFile::remove(m_bodyFile);
}

void ManifestReader::end(const QString &error) {
    // A read still under way here was given up on: too large.
    if (m_read != 0) {
        m_reader.cancelRead(m_read);
        m_read = 0;
    }
    QByteArray text;
    QString problem = error;
    if (problem.isEmpty()) {
        QFile body(m_bodyFile);
        if (!body.open(QIODevice::ReadOnly)) {
            problem = body.errorString();
        } else {
            // Reading one byte past the limit tells a body of exactly the limit from a larger one
            // without reading the whole file.
            text = body.read(StreamLimits::kMaxManifestBytes + 1);
            if (text.size() > StreamLimits::kMaxManifestBytes) {
                problem = tooLargeText();
            } else if (text.isEmpty()) {
                problem = QStringLiteral("the manifest is empty");
            }
        }
    }
    // A manifest may run to megabytes; none is kept once read.
    QFile::remove(m_bodyFile);
    if (problem.isEmpty()) {
        emit read(text);
    } else {
        emit failed(problem);
    }
}
