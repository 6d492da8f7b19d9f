#pragma once

#include "core/detect/StreamManifest.h"
#include "core/detect/StreamSpec.h"

#include <QString>

#include <cstdint>

// What the offer of a stream shows: the qualities a manifest is offered in, their labels and
// estimates, and the size text of the chosen one. Plain functions of a parsed manifest, shared by
// the detection (which offers) and the new-download dialog (which lets the user choose).
namespace StreamOffer {

// The stream a manifest offers: its kind, URL, live flag and duration, and one quality per variant
// StreamChoice::offered lists (best first), each with the sound it is fetched with; the first
// quality chosen. No qualities when every variant is encrypted for a DRM system.
StreamSpec offerOf(const StreamManifest &manifest);

// "1280x720, 2.40 Mbit/s", "Audio only, 128 kbit/s": a variant as the quality list shows it. The
// bit rate is the average where given, else the peak, as the estimate takes it.
QString qualityLabel(const StreamVariant &variant);
// "2.40 Mbit/s" from 1 Mbit/s up, else "128 kbit/s".
QString bitRateText(std::int64_t bitsPerSecond);

// "File Size:~36.20MB" for the chosen quality's estimate, "File Size:Live" for a live stream, and
// "File Size:Unknown" when the manifest gives nothing to estimate from.
QString sizeLabel(const StreamSpec &stream);

// "mp4", or "m4a" when the chosen quality is sound alone: what the joined file is without
// conversion.
QString extension(const StreamSpec &stream);

} // namespace StreamOffer
