#pragma once

#include "core/transfer/RequestHeaders.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>

class UrlReader;

// Reads one stream manifest (an HLS playlist, a DASH MPD) with the browser's headers and hands
// its text on. The body goes to a file of its own, gone once the text is taken; a body larger than
// StreamLimits::kMaxManifestBytes is given up on as it comes, not read to its end. One read at a
// time: each start() ends in exactly one read() or failed() unless cancelled first.
class ManifestReader : public QObject {
    Q_OBJECT
public:
    ManifestReader(UrlReader &reader, const QString &bodyFile, QObject *parent = nullptr);
    ~ManifestReader() override;

    // Starts reading url, dropping a read under way. A read that cannot start fails from the
    // event loop, so a caller always hears of it after start() returns.
    void start(const QUrl &url, const RequestHeaders &headers);
    void cancel();
    bool busy() const { return m_read != 0; }
    // What the last start() read.
    const QUrl &url() const { return m_url; }

    // The reason a manifest too large to be a real one fails with.
    static QString tooLargeText();

signals:
    void read(const QByteArray &text);
    void failed(const QString &reason);

private:
    void end(const QString &error);

    UrlReader &m_reader;
    QString m_bodyFile;
    QUrl m_url;
    std::uint64_t m_read = 0; // the read under way, 0 when none
};
