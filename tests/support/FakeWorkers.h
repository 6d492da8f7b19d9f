#pragma once

#include "core/jobs/JobEngine.h"
#include "core/jobs/JobText.h"
#include "core/jobs/JobWorkers.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTest>

// A transfer and an encoder that do nothing by themselves: a test says what they report.
class FakeTransfer : public Transfer {
public:
    using Transfer::Transfer;
    void begin(const TransferStart &start) override {
        url = start.url;
        target = start.target;
        ownSpool = start.ownSpool;
        headers = start.headers;
        resumeGiven = start.resume;
        streamGiven = start.stream;
        connections = start.connections;
        begun = true;
        if (!failAtOnce.isEmpty()) {
            emit failed(failAtOnce);
        }
    }
    void cancel() override { cancelled = true; }
    QString resumeText() const override { return resumeNow; }
    bool stopFinishes() const override { return live; }
    void finishNow() override { finishAsked = true; }

    // The whole file arrives: target gets bytes, then the transfer reports.
    void complete(const QByteArray &bytes) {
        QFile file(target);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        emit finished(target);
    }

    QString url;
    QString target;
    QString failAtOnce; // reported from inside begin()
    RequestHeaders headers;
    QString resumeGiven; // what the engine handed to begin()
    QString resumeNow;   // what the transfer says its file holds
    int connections = 0;
    QString streamGiven; // the stream the engine handed to begin()
    bool stream = false; // made by the engine's stream factory
    bool live = false;   // Stop finishes it (finishNow) instead of cancelling it
    bool finishAsked = false;
    bool ownSpool = false;
    bool begun = false;
    bool cancelled = false;
};

class FakeEncoder : public Encoder {
public:
    using Encoder::Encoder;
    QString reserve(const QString &format, const QString &, const QString &folder) override {
        if (!format.contains(QLatin1String("(*."))) {
            return {};
        }
        m_output = QStringLiteral("out(%1).avi").arg(++reservations());
        QFile(folder + m_output).open(QIODevice::WriteOnly);
        return m_output;
    }
    void convert(const QString &f, const QString &s, const QString &d, const QString &outputName) override {
        format = f;
        source = s;
        folder = d;
        m_output = outputName.isEmpty() ? reserve(f, s, d) : outputName;
        converting = true;
    }
    void stop() override {
        stopped = true;
        if (converting) {
            converting = false;
            emit cancelled();
        }
    }
    QString outputName() const override { return m_output; }
    std::int64_t writtenBytes() const override { return QFileInfo(folder + m_output).size(); }

    // The encoder writes bytes as its output and says it is done.
    void complete(const QByteArray &bytes) {
        QFile file(folder + m_output);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        converting = false;
        emit done(folder + m_output);
    }

    static int &reservations() {
        static int n = 0;
        return n;
    }

    QString format, source, folder;
    bool converting = false;
    bool stopped = false;

private:
    QString m_output;
};

// Makes fakes and keeps them, in the order the engine asked for them.
struct FakeWorkers {
    QList<QPointer<FakeTransfer>> transfers;
    QList<QPointer<FakeEncoder>> encoders;
    QString failAtOnce;

    JobWorkers workers() {
        return {[this](QObject *parent) -> Transfer * {
                    auto *t = new FakeTransfer(parent);
                    t->failAtOnce = failAtOnce;
                    transfers << t;
                    return t;
                },
                [this](QObject *parent) -> Encoder * {
                    auto *e = new FakeEncoder(parent);
                    encoders << e;
                    return e;
                },
                [this](const QString &target) { forgotten << target; },
                [this](QObject *parent) -> Transfer * {
                    auto *t = new FakeTransfer(parent);
                    t->stream = true;
                    transfers << t;
                    return t;
                }};
    }

    QStringList forgotten; // the targets whose unfinished files the engine let go of
};

// Adds a download job to engine and drives the fakes until its Status shows status (one of
// "Connectting...", "Downloading (43%)", "Pending...", "Converting (5%)", "Finished! ",
// "Cancelled!", "Failed!"); a waiting job needs every slot taken, so running jobs come first.
// Returns its key.
inline QString addJobShowing(JobEngine &engine, FakeWorkers &fakes, const QString &folder,
                             const QString &status) {
    static int n = 0;
    const QString name = QStringLiteral("job%1.flv").arg(++n);
    const bool convert = status.startsWith(QLatin1String("Converting"));
    const bool pending = status == QLatin1String("Pending...");
    // A job waits only when every slot is taken: running jobs fill them first.
    while (pending && engine.running() < engine.maxJobs()) {
        addJobShowing(engine, fakes, folder, QStringLiteral("Connectting..."));
    }
    const QString key = engine.addDownload({QStringLiteral("http://quillo.test/") + name, folder, name,
                                            QLatin1String(convert ? "AVI - DivX Video Standard (*.avi)"
                                                                  : "Original Format(No Conversion)(*.flv)"),
                                            QStringLiteral("1.00MB"), status != QLatin1String("Cancelled!"), {}});
    if (pending) {
        return key;
    }
    FakeTransfer *transfer = fakes.transfers.isEmpty() ? nullptr : fakes.transfers.last().data();
    if (transfer == nullptr) {
        return key;
    }
    if (status.startsWith(QLatin1String("Downloading ("))) {
        const int percent = QStringView(status).mid(13).chopped(2).toInt();
        emit transfer->progress(percent, 100, 1);
    } else if (status == QLatin1String("Finished! ")) {
        transfer->complete("x");
    } else if (status == QLatin1String("Failed!")) {
        emit transfer->failed(QStringLiteral("HTTP 500"));
    } else if (convert) {
        transfer->complete("x");
        FakeEncoder *encoder = nullptr;
        const bool started = QTest::qWaitFor([&] {
            encoder = fakes.encoders.isEmpty() ? nullptr : fakes.encoders.last().data();
            return encoder != nullptr && encoder->converting;
        });
        if (started && encoder != nullptr) {
            const int percent = QStringView(status).mid(12).chopped(2).toInt();
            emit encoder->progress(100, percent);
        }
    }
    return key;
}
