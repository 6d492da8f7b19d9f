#pragma once

#include "core/detect/StreamManifest.h"

#include <QList>

#include <cstdint>

// Which of a manifest's variants to offer and in what order, which to fetch together for the best
// result, and what a download of them is likely to weigh.
namespace StreamChoice {

// The variants worth offering, as indices into manifest.variants, best first: video by picture
// size (width × height) and then bandwidth, then audio alone by bandwidth (a DEFAULT rendition
// first among equals). Left out: variants encrypted for a DRM system, and repeats of a better one
// (the same kind and HLS playlist, or the same kind, size, bandwidths, codecs, name and language).
QList<qsizetype> offered(const StreamManifest &manifest);

// The variants to fetch and join into one file: the best video and, when its sound comes
// separately, the best audio for it. For HLS, the sound of a variant whose AUDIO group has
// renditions with URIs is the group's DEFAULT one (else its first); for DASH, the best audio
// representation unless the video's codecs carry sound. A stream without video gets the best audio
// alone. -1 where there is none.
struct Pair {
    qsizetype video = -1;
    qsizetype audio = -1;
    bool operator==(const Pair &) const = default;
};
Pair bestPair(const StreamManifest &manifest);

// The sound to fetch with video (an index into manifest.variants), chosen as bestPair chooses it;
// -1 when its sound comes with it or there is none.
qsizetype audioFor(const StreamManifest &manifest, qsizetype video);

// The bytes a download of variant is likely to take over durationSeconds: its average bandwidth
// where given, else its peak, times the duration. 0 when either is not known.
std::int64_t estimatedBytes(const StreamVariant &variant, double durationSeconds);

// The same for a pair: the sum of its parts over the manifest's duration.
std::int64_t estimatedBytes(const StreamManifest &manifest, const Pair &pair);

} // namespace StreamChoice
