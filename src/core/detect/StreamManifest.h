#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <optional>

// What a stream manifest (an HLS playlist or a DASH MPD) says: the variants a stream is offered
// in and, for one variant, the segments that make it up. HlsPlaylist and DashManifest fill it
// from a manifest's text; nothing here touches the network.

enum class StreamKind { Hls, Dash };

// What a variant carries: pictures (possibly with sound muxed in) or sound alone.
enum class MediaKind { Video, Audio };

// An HLS media playlist's EXT-X-PLAYLIST-TYPE.
enum class PlaylistType { NotGiven, Vod, Event };

// Bounds that keep a broken or hostile manifest from taking unbounded memory or time.
namespace StreamLimits {
// A larger text is refused unread; real manifests stay far below it even with kMaxSegments lines.
inline constexpr qsizetype kMaxManifestBytes = 32 * 1024 * 1024;
// The most segments one variant expands to. A whole day in one-second segments is 86,400, so
// more is a broken or hostile manifest (a SegmentTimeline repeat count of a billion is three
// attributes long). Each segment kept costs a few hundred bytes here and a file in the spool
// folder later, so the cap holds the list to tens of megabytes.
inline constexpr qsizetype kMaxSegments = 100000;
// The most variants (HLS variant streams and audio renditions, DASH representations) of one
// manifest; real ones list a few dozen.
inline constexpr qsizetype kMaxVariants = 1000;
// The longest time a manifest may state (a segment, a period, a whole presentation): about 31
// years. Larger values are broken, and refusing them keeps all time arithmetic finite.
inline constexpr double kMaxSeconds = 1e9;
} // namespace StreamLimits

// A piece of a resource: length bytes from offset.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange &) const = default;
};

enum class KeyMethod {
    None,
    Aes128,     // the whole segment is AES-128-CBC encrypted with a key fetched from url
    Unsupported // SAMPLE-AES, a DRM key format, ...: a download would only yield noise
};

struct SegmentKey {
    KeyMethod method = KeyMethod::None;
    QString methodName; // as the manifest writes it ("AES-128", "SAMPLE-AES"); empty for none
    QUrl url;           // where the 16-byte key is fetched (AES-128)
    QByteArray iv;      // 16 bytes (AES-128): the given IV, or the segment's sequence number
    bool operator==(const SegmentKey &) const = default;
};

// What a decoder must read before a segment's media (HLS EXT-X-MAP, DASH Initialization).
struct InitSection {
    QUrl url;
    std::optional<ByteRange> range; // none: the whole resource
    SegmentKey key;                 // HLS: the key in effect at the EXT-X-MAP
    bool operator==(const InitSection &) const = default;
};

struct StreamSegment {
    QUrl url;
    std::optional<ByteRange> range; // none: the whole resource
    double durationSeconds = 0;
    std::optional<InitSection> init;
    SegmentKey key;
    bool discontinuity = false; // timestamps or encoding start afresh with this segment
    std::uint64_t sequence = 0; // HLS media sequence number; DASH segment number
};

struct StreamVariant {
    QString id; // HLS: the URI as written; DASH: Representation@id
    MediaKind kind = MediaKind::Video;
    QUrl url;                   // HLS: the variant's media playlist; DASH: the representation's BaseURL
    std::int64_t bandwidth = 0; // peak bits per second; 0 when not given
    std::int64_t averageBandwidth = 0; // HLS AVERAGE-BANDWIDTH; 0 when not given
    int width = 0;
    int height = 0;
    QString codecs;   // as written, e.g. "avc1.64001f,mp4a.40.2"
    bool drm = false; // DASH ContentProtection: encrypted for a DRM system, not downloadable

    // HLS: a variant stream names the AUDIO group its sound comes from; an audio rendition
    // (EXT-X-MEDIA) belongs to groupId and has a name, a language and a DEFAULT flag.
    QString audioGroup;
    QString groupId;
    QString name;
    QString language;
    bool isDefault = false;

    // DASH: the AdaptationSet (index within its Period) and its MIME type.
    int adaptationSet = -1;
    QString mimeType;

    bool audioOnly() const { return kind == MediaKind::Audio; }
    bool isRendition() const { return !groupId.isEmpty(); }
};

struct StreamManifest {
    StreamKind kind = StreamKind::Hls;
    QUrl url; // where the manifest was read; relative references resolve against it
    bool live = false;
    double durationSeconds = 0; // 0 when not known (an HLS master playlist, most live streams)
    bool drm = false;           // some of the content is encrypted in a way not undone here
    QList<StreamVariant> variants;

    // An HLS media playlist: its segments (its one variant's), the target duration that paces
    // a live playlist's reloads, and its type. Empty for a master playlist, and for DASH, whose
    // segments DashManifest expands for one representation at a time.
    QList<StreamSegment> segments;
    bool masterPlaylist = false;
    double targetDurationSeconds = 0;
    std::uint64_t mediaSequence = 0;
    PlaylistType playlistType = PlaylistType::NotGiven;
};

struct ManifestResult {
    StreamManifest manifest;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

struct SegmentsResult {
    QList<StreamSegment> segments;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

namespace StreamManifests {

// Why a stream encrypted in a way not undone here (SAMPLE-AES, a DRM system) is not fetched.
QString encryptedText();

// Which kind of manifest text is, judged from its start; none when it is neither.
std::optional<StreamKind> kindOf(QByteArrayView text);

// Whether a codec name from a CODECS list or @codecs ("mp4a.40.2", "ec-3", "opus") is a sound codec.
bool isAudioCodec(QStringView codec);
// Whether a comma-separated codec list names sound codecs and nothing else; false when empty.
bool audioCodecsOnly(const QString &codecs);
// Whether a comma-separated codec list names at least one sound codec.
bool hasAudioCodec(const QString &codecs);

// A decimal integer of digits only (no sign, no spaces); none when it is not one or passes 2^64 - 1.
std::optional<std::uint64_t> decimalInteger(QStringView text);

// reference resolved against base, for fetching. Empty with error set when the result is not an
// http or https URL: a manifest must not make the program read local files or other schemes.
// what names the reference in the error ("segment", "key", ...).
QUrl resolveFetchable(const QUrl &base, const QString &reference, const QString &what, QString *error);

} // namespace StreamManifests
