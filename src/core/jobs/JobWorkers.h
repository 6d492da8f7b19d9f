#pragma once

#include "core/transfer/RequestHeaders.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

// The two kinds of work a job is made of, as the engine sees them. The engine owns one of each
// per running job; tests put fakes in their place.

// What a transfer is to fetch, and how.
struct TransferStart {
    QString url;
    QString target; // a full path
    // An earlier run of the same job may have left its unfinished file behind (stopped, failed,
    // or the program ended or crashed meanwhile), which is then its own to go on with or replace;
    // otherwise such a file is taken for someone else's and the transfer fails.
    bool ownSpool = false;
    // What that unfinished file holds (the resume text the transfer reported); empty: start over.
    QString resume;
    // The browser's session headers for url, sent with each request (none when unknown).
    RequestHeaders headers;
    // The most connections the transfer may use at once.
    int connections = 1;
    // A stream's manifest and chosen variants (StreamSpec's text); empty for a plain file.
    QString stream;
};

// Fetches one URL into one file.
class Transfer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts the transfer. May report a failure before it returns.
    virtual void begin(const TransferStart &start) = 0;
    // Ends the transfer; nothing is reported afterwards. What it fetched stays for a later run
    // when resumeText() says what it holds.
    virtual void cancel() = 0;
    // What the unfinished file holds now, for a later run to go on from (empty: nothing usable).
    virtual QString resumeText() const = 0;
    // Whether Stop ends this transfer with a whole file (a live recording) rather than cancelling
    // it; finishNow() then makes that file and reports finished() (or failed()).
    virtual bool stopFinishes() const { return false; }
    virtual void finishNow() {}

signals:
    // Bytes so far, the total (0 while unknown) and the average speed in bytes per millisecond.
    void progress(std::int64_t bytes, std::int64_t total, std::int64_t speed);
    // The whole file is at its target.
    void finished(const QString &file);
    void failed(const QString &reason);
};

// Converts one file into one of the named formats.
class Encoder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Chooses the output's name in folder for converting source into format and reserves it
    // (the file is made, empty, so that no other job takes the name). Empty when the format is
    // unknown.
    virtual QString reserve(const QString &format, const QString &source, const QString &folder) = 0;
    // Converts source into folder + outputName (reserved earlier; empty: reserve now). May return
    // only when the conversion has ended: events go on meanwhile.
    virtual void convert(const QString &format, const QString &source, const QString &folder,
                         const QString &outputName) = 0;
    // Ends the conversion; it then reports cancelled() (or nothing when none runs).
    virtual void stop() = 0;
    // The output's name, once chosen.
    virtual QString outputName() const = 0;
    // How much of the output is written so far (it may go to a working file until it is whole).
    virtual std::int64_t writtenBytes() const = 0;

signals:
    // Seconds: the input's length (0 while unknown) and the position reached.
    void progress(std::int32_t total, std::int32_t position);
    void done(const QString &outputFile);
    void failed(const QString &reason);
    void cancelled();
};

// How the engine makes its workers.
struct JobWorkers {
    std::function<Transfer *(QObject *parent)> transfer;
    std::function<Encoder *(QObject *parent)> encoder;
    // Removes what unfinished transfers into target have left behind (a job goes from the list).
    std::function<void(const QString &target)> forget;
    // The transfer of a stream job (its manifest's segments, joined into one file); none: such
    // jobs use transfer.
    std::function<Transfer *(QObject *parent)> stream;
    // The real ones: DownloaderIII and the conversion control.
    static JobWorkers real();
};
