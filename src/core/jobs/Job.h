#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// One job of the list: a download (optionally converted afterwards) or the conversion of a file
// on disk. The record is the job's whole state; the list's row texts are drawn from it
// (JobRender), never read back.
enum class JobAction : std::uint8_t { Download = 0, Convert = 1 };

// What the job is doing. The stored values are part of the job database: never renumber them.
enum class JobState : std::uint8_t {
    Cancelled = 0,   // stopped by the user, or added without starting
    Pending = 1,     // waiting for a free slot
    Connecting = 2,  // a download holds a slot; its transfer is starting
    Downloading = 3, // the transfer has reported a percentage
    Preparing = 4,   // a conversion of a file on disk holds a slot
    Converting = 5,  // the encoder has reported
    Finished = 6,
    Failed = 7, // why: failure
};

struct Job {
    QString key; // "Key" + time of day, unique in the list
    JobAction action = JobAction::Download;
    QString url;          // a download's source; empty for a conversion
    QString sourceFile;   // a conversion's input file (full path); empty for a download
    QString folder;       // where the result goes, ending in "/"
    QString name;         // the file the row names now: the target, or the converted file
    QString originalName; // a download's target name as first chosen (name + "." + extension)
    QString format;       // the chosen format entry's text
    QString sizeText;     // the size shown when the job was made ("3.25MB"); shown again on a restart

    JobState state = JobState::Cancelled;
    // Progress as last shown: the whole percentage of a transfer (only steps of two or more are
    // shown), the bytes shown as completed (-1: none yet) and the speed (bytes per millisecond).
    int percent = 0;
    double fraction = 0; // bytes / total at the last shown step
    std::int64_t completedBytes = -1;
    std::int64_t speed = 0;
    // A conversion's progress in seconds: the input's length (0 while unknown) and the position.
    std::int32_t convertTotal = 0;
    std::int32_t convertPosition = 0;
    // The converted file's size once a conversion has finished (-1: not converted).
    std::int64_t outputBytes = -1;

    QString failure; // why the job failed (state Failed)
    QDateTime created;
    QDateTime finished; // when it last ended (finished, failed or cancelled)

    // Order in the list: larger is lower. Kept by the engine and the store, never shown.
    std::int64_t position = 0;

    // What the unfinished download's spool (target + ".part") holds, so a later run goes on from
    // there: the body's identity, size and missing ranges (ResumePoint's text). Empty: nothing
    // worth keeping.
    QString resume;

    // A stream's manifest and chosen variants (StreamSpec's text); empty for a plain file. The
    // resume text of a stream job says which of its segments are on disk.
    QString stream;
};

// Whether the job holds or waits for a slot: what a restart of the program takes up again.
inline bool isActive(JobState state) {
    return state == JobState::Pending || state == JobState::Connecting || state == JobState::Downloading ||
           state == JobState::Preparing || state == JobState::Converting;
}
