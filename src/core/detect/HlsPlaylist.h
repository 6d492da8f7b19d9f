#pragma once

#include "core/detect/StreamManifest.h"

#include <QByteArrayView>
#include <QUrl>

// Reads HLS playlists (RFC 8216): a master playlist's variant streams and audio renditions, or a
// media playlist's segments with their durations, byte ranges, keys, initialization sections and
// discontinuities.
namespace HlsPlaylist {

// Parses a playlist read from url; relative URIs resolve against url.
//
// A master playlist gives masterPlaylist set and its variants: each EXT-X-STREAM-INF (an
// audio-only one, known by its CODECS, as MediaKind::Audio) and each audio EXT-X-MEDIA with a URI
// (MediaKind::Audio, with its group, name, language and DEFAULT flag).
//
// A media playlist gives its segments, numbered from EXT-X-MEDIA-SEQUENCE, and one variant that
// stands for the playlist itself. It is live until EXT-X-ENDLIST (or a VOD playlist type) ends it.
// An AES-128 key without an IV takes the segment's sequence number as a 128-bit big-endian IV; any
// other method or key format marks the segments KeyMethod::Unsupported and the manifest drm.
//
// Fails, with the line named, on a text that is not a playlist, an URI that is not http or https,
// more than StreamLimits::kMaxSegments segments, or a tag whose values cannot be read.
ManifestResult parse(QByteArrayView text, const QUrl &url);

} // namespace HlsPlaylist
