#pragma once

#include "core/detect/StreamManifest.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// A stream as one job fetches it: the manifest, the variants chosen from it and what the offer
// said about it. The detection fills it when it offers a stream, the new-download dialog sets the
// quality the user chose, and the job keeps it (as text, in the job store: nothing secret is in it)
// so every run of the job fetches the same variants. A job without one is a plain file download.
struct StreamSpec {
    StreamKind kind = StreamKind::Hls;
    QUrl manifest;              // the manifest the browser fetched (an HLS master or media playlist, an MPD)
    bool live = false;          // no end: the job records from its start until Stop
    double durationSeconds = 0; // 0 for live or unknown
    // The variants to fetch and join: HLS variant playlist URLs (or the manifest itself for a media
    // playlist), DASH representation ids. audio empty when the sound comes with the video, or when
    // the stream is sound alone (then video names the audio variant). Both empty: the best the
    // manifest has (StreamChoice::bestPair), chosen when the job fetches it.
    QString video;
    QString audio;
    bool audioOnly = false; // the result holds sound alone (".m4a" for the original format)

    // One entry of the quality list the offer shows, best first.
    struct Quality {
        QString label; // e.g. "1280x720, 2.40 Mbit/s", "Audio only, 128 kbit/s"
        QString video; // as above
        QString audio;
        bool audioOnly = false;
        std::int64_t estimatedBytes = 0; // 0 when unknown (live)
        bool operator==(const Quality &) const = default;
    };
    QList<Quality> qualities; // what the offer lists; not kept with the job

    bool operator==(const StreamSpec &) const = default;

    // Takes quality i of the list (video, audio, audioOnly). False when there is none.
    bool choose(qsizetype i);
    // The estimate of the chosen quality; 0 when unknown.
    std::int64_t estimatedBytes() const;

    // How video and audio name a variant of manifest: HLS by its playlist's URL, DASH by its
    // representation id.
    static QString referenceOf(const StreamManifest &manifest, const StreamVariant &variant);

    // One line for the job store (JSON); the quality list is left out.
    QString toText() const;
    // The spec toText wrote; none when text is empty or not one.
    static std::optional<StreamSpec> fromText(const QString &text);
};
