#pragma once

#include "core/detect/StreamManifest.h"

#include <QString>

// Parsed manifests written out as short lines, so a table of cases can state what it expects in
// the form a reader checks at a glance.
namespace ManifestText {

// "HLS media live=0 type=VOD target=6 sequence=5 duration=15.5 drm=0", or "HLS master drm=0", or
// "DASH live=1 duration=0 drm=0", then one line per variant (for a master playlist and DASH) and
// one per segment (for a media playlist).
QString describe(const StreamManifest &manifest);

// "video \"hd\" 1280x720 bw=2500000 avg=2000000 codecs=avc1 audio=aac <url>": what is given.
QString describe(const StreamVariant &variant);

// "#5 <url>@<offset>+<length> 4.5s init=<url>@0+700 AES-128 key=<url> iv=<hex> disc": what is given.
QString describe(const StreamSegment &segment);

QString describe(const QList<StreamSegment> &segments);

} // namespace ManifestText
