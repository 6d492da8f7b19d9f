/*
 * Parses an HLS playlist from bytes into a StreamManifest. parse() builds a Parser, whose run()
 * checks the size and the opening tag, then scans once to tell a master playlist (variant and
 * rendition tags) from a media playlist (#EXTINF), refusing one that mixes both. A master playlist
 * yields variants and audio renditions. A media playlist yields segments that carry the key,
 * initialization section, range and discontinuity in effect at their URI line; numberSegments()
 * then assigns sequence numbers and IVs once the whole text is read. The first failure stops
 * parsing, and its message, prefixed with the line number, becomes the result's error.
 */
#include "core/detect/HlsPlaylist.h"

#include <QHash>

#include <algorithm>
#include <cctype>
#include <limits>

namespace HlsPlaylist {

namespace {

using Attributes = QHash<QByteArray, QString>;

// The playlist's lines one at a time, each without its line end and surrounding spaces.
class Lines {
public:
    explicit Lines(QByteArrayView text) : m_text(text) {}

    // Returns false once the text is used up. A final line without a line end is still returned,
    // and the trimming also drops a carriage return before the newline.
    bool next(QByteArrayView &line) {
        if (m_at >= m_text.size()) {
            return false;
        }
        qsizetype end = m_text.indexOf('\n', m_at);
        if (end < 0) {
            end = m_text.size();
        }
        line = m_text.sliced(m_at, end - m_at).trimmed();
        // Steps past the newline. For a last line without one, m_at passes the end and the next
        // call stops.
        m_at = end + 1;
        // Counts from 1, so number() gives the line just returned, as the error messages quote it.
        ++m_number;
        return true;
    }
    int number() const { return m_number; }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
    int m_number = 0;
};

struct Tag {
    QByteArrayView name;  // "#EXT-X-KEY"
    QByteArrayView value; // what follows the colon
};

// A line without a colon, such as "#EXT-X-ENDLIST", is all name with an empty value.
Tag tagOf(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) {
        return {line, {}};
    }
    return {line.first(colon), line.sliced(colon + 1)};
}

// An attribute list: NAME=value pairs split by commas, a value quoted or not. Quotes are
// removed; none when the list cannot be read.
std::optional<Attributes> attributesOf(QByteArrayView list) {
    Attributes out;
    qsizetype at = 0;
    // For example, BANDWIDTH=800000,CODECS="avc1,mp4a" keeps the comma inside the quoted value. A
    // trailing comma ends the loop with nothing more to read, and an empty list gives an empty
    // map.
    while (at < list.size()) {
        const qsizetype equals = list.indexOf('=', at);
        if (equals < 0) {
            return std::nullopt;
        }
        const QByteArrayView name = list.sliced(at, equals - at).trimmed();
        if (name.isEmpty()) {
            return std::nullopt;
        }
        at = equals + 1;
        while (at < list.size() && list[at] == ' ') {
            ++at;
        }
        QString value;
        if (at < list.size() && list[at] == '"') {
            const qsizetype close = list.indexOf('"', at + 1);
            if (close < 0) {
                return std::nullopt;
            }
            value = QString::fromUtf8(list.sliced(at + 1, close - at - 1));
            at = close + 1;
            while (at < list.size() && list[at] == ' ') {
                ++at;
            }
            // After a closing quote, only spaces may stand before the next comma, so A="x"y is
            // refused.
            if (at < list.size() && list[at] != ',') {
                return std::nullopt;
            }
        } else {
            qsizetype comma = list.indexOf(',', at);
            if (comma < 0) {
                comma = list.size();
            }
            value = QString::fromUtf8(list.sliced(at, comma - at).trimmed());
            at = comma;
        }
        // Names are stored upper-cased, so the upper-case look-ups match any case in the text. A
        // repeated name keeps its last value.
        out.insert(name.toByteArray().toUpper(), value);
        ++at; // past the comma
    }
    return out;
}

using StreamManifests::decimalInteger;

// Reads the bytes as Latin-1 so that tag values follow the same integer rules as StreamManifests.
std::optional<std::uint64_t> decimalInteger(QByteArrayView text) {
    return decimalInteger(QString::fromLatin1(text));
}

// A non-negative decimal number of seconds ("10", "9.009") up to StreamLimits::kMaxSeconds: no
// sign, exponent, infinity or NaN.
std::optional<double> decimalNumber(QByteArrayView text) {
    int dots = 0;
    for (const char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The negated comparison also refuses NaN, which fails every comparison.
    if (!ok || dots > 1 || !(value <= StreamLimits::kMaxSeconds)) {
        return std::nullopt;
    }
    return value;
}

// "<length>[@<offset>]": the offset, when given, and the length.
struct RangeText {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> offset;
};

// For example, "1024@2048" gives length 1024 and offset 2048. A bare "1024" leaves the offset to
// the caller, and a bad number on either side fails.
std::optional<RangeText> byteRangeOf(QStringView text) {
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const std::optional<std::uint64_t> length = decimalInteger(at < 0 ? text : text.first(at));
    if (!length) {
        return std::nullopt;
    }
    RangeText range{*length, std::nullopt};
    if (at >= 0) {
        range.offset = decimalInteger(text.sliced(at + 1));
        if (!range.offset) {
            return std::nullopt;
        }
    }
    return range;
}

bool fitsAfter(std::uint64_t offset, std::uint64_t length) {
    std::uint64_t end = 0;
    // True when offset + length does not wrap past 2^64 - 1, so the end of the range can be
    // computed.
    return !__builtin_add_overflow(offset, length, &end);
}

// "0x" and up to 32 hex digits, as 16 bytes, the given digits at the end.
std::optional<QByteArray> ivOf(const QString &text) {
    // The size bounds ask for 1 to 32 digits after the prefix.
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || text.size() < 3 || text.size() > 34) {
        return std::nullopt;
    }
    QByteArray digits = text.sliced(2).toLatin1();
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    // Padding with zeros on the left keeps the value: "0x1F" becomes 30 zeros then 1F, which is 15
    // zero bytes and then 1F.
    digits = digits.rightJustified(32, '0');
    return QByteArray::fromHex(digits);
}

QByteArray ivOfSequence(std::uint64_t sequence) {
    QByteArray iv(16, '\0');
    for (int i = 0; i < 8; ++i) {
        // Writes the sequence number as a 128-bit big-endian value: the low byte goes last and the
        // upper 8 bytes stay zero, so sequence 258 ends in 01 02.
        iv[15 - i] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
    }
    return iv;
}

class Parser {
public:
    Parser(QByteArrayView text, const QUrl &url)
        : m_text(text.startsWith("\xEF\xBB\xBF") ? text.sliced(3) : text) {
        m_manifest.kind = StreamKind::Hls;
        m_manifest.url = url;
    }

    ManifestResult run() {
        if (m_text.size() > StreamLimits::kMaxManifestBytes) {
            return failed(QStringLiteral("The HLS playlist is larger than %1 MiB.")
                              .arg(StreamLimits::kMaxManifestBytes / (1024 * 1024)));
        }
        if (StreamManifests::kindOf(m_text) != StreamKind::Hls) {
            return failed(QStringLiteral("Not an HLS playlist: the text does not begin with #EXTM3U."));
        }
        bool master = false;
        bool media = false;
        Lines scan(m_text);
        // This first pass over every line decides the kind before either reader runs, because the
        // deciding tags may stand anywhere in the text.
        for (QByteArrayView line; scan.next(line);) {
            const QByteArrayView name = tagOf(line).name;
            master = master || name == "#EXT-X-STREAM-INF" || name == "#EXT-X-MEDIA";
            media = media || name == "#EXTINF";
        }
        if (master && media) {
            return failed(QStringLiteral("The HLS playlist mixes master playlist tags (#EXT-X-STREAM-INF, "
                                         "#EXT-X-MEDIA) with media segments (#EXTINF)."));
        }
        // A playlist with neither kind of tag is read as a media playlist.
        if (master ? !readMaster() : !readMedia()) {
            return failed(m_error);
        }
        return {std::move(m_manifest), QString()};
    }

private:
    static ManifestResult failed(const QString &error) { return {StreamManifest(), error}; }

    // Returns false on every call, so callers can write return fail(...). The message stays in
    // m_error for run().
    bool fail(int line, const QString &why) {
        m_error = QStringLiteral("HLS playlist, line %1: %2").arg(line).arg(why);
        return false;
    }

    // Records the failure but leaves returning to the caller, which tests the optional.
    std::optional<Attributes> attributes(const Tag &tag, int line) {
        std::optional<Attributes> attributes = attributesOf(tag.value);
        if (!attributes) {
            fail(line,
                 QStringLiteral("cannot read the attributes of %1.").arg(QString::fromLatin1(tag.name)));
        }
        return attributes;
    }

    // An empty URL means failure, with the reason already stored by fail().
    QUrl fetchable(const QString &reference, const QString &what, int line) {
        QString why;
        const QUrl url = StreamManifests::resolveFetchable(m_manifest.url, reference, what, &why);
        if (url.isEmpty()) {
            fail(line, why);
        }
        return url;
    }

    bool addVariant(StreamVariant variant, int line) {
        // The limit is checked before appending, so variants and audio renditions together never
        // pass kMaxVariants.
        if (m_manifest.variants.size() >= StreamLimits::kMaxVariants) {
            return fail(line, QStringLiteral("more than %1 variants.").arg(StreamLimits::kMaxVariants));
        }
        m_manifest.variants.append(std::move(variant));
        return true;
    }

    bool readMaster() {
        m_manifest.masterPlaylist = true;
        std::optional<StreamVariant> pending; // an EXT-X-STREAM-INF waiting for its URI line
        int pendingLine = 0;
        Lines lines(m_text);
        for (QByteArrayView line; lines.next(line);) {
            const int number = lines.number();
            // Blank lines and plain comments (a # not followed by EXT) are skipped. Unknown #EXT
            // tags fall through the checks below without effect.
            if (line.isEmpty() || (line.startsWith('#') && !line.startsWith("#EXT"))) {
                continue;
            }
            if (!line.startsWith('#')) {
                if (!pending) {
                    return fail(number, QStringLiteral("a URI without #EXT-X-STREAM-INF before it."));
                }
                // The URI line as written is kept as the id; the resolved URL is what gets
                // fetched.
                pending->id = QString::fromUtf8(line);
                pending->url = fetchable(pending->id, QStringLiteral("variant playlist"), number);
                if (pending->url.isEmpty() || !addVariant(std::move(*pending), number)) {
                    return false;
                }
                pending.reset();
                continue;
            }
            const Tag tag = tagOf(line);
            if (pending && tag.name != "#EXT-X-STREAM-INF") {
                continue; // other tags may stand between a variant's tag and its URI
            }
            if (tag.name == "#EXT-X-STREAM-INF") {
                // A second #EXT-X-STREAM-INF before any URI is an error, reported at the line of
                // the first one.
                if (pending) {
                    return fail(pendingLine, QStringLiteral("#EXT-X-STREAM-INF without a URI after it."));
                }
                const std::optional<Attributes> attributes = this->attributes(tag, number);
                if (!attributes) {
                    return false;
                }
                pending = variantOf(*attributes);
                pendingLine = number;
            } else if (tag.name == "#EXT-X-MEDIA") {
                const std::optional<Attributes> attributes = this->attributes(tag, number);
                if (!attributes || !readRendition(*attributes, number)) {
                    return false;
                }
            } else if (tag.name == "#EXT-X-SESSION-KEY") {
                const std::optional<Attributes> attributes = this->attributes(tag, number);
                if (!attributes) {
                    return false;
                }
                const QString method = attributes->value("METHOD");
                const QString format = attributes->value("KEYFORMAT", QStringLiteral("identity"));
                // A session key that is neither NONE nor an identity-format AES-128 key marks the
                // whole stream as DRM.
                if (method != QLatin1String("NONE") &&
                    (method != QLatin1String("AES-128") || format != QLatin1String("identity"))) {
                    m_manifest.drm = true;
                }
            }
        }
        // A tag still waiting at the end of the text never got its URI.
        if (pending) {
            return fail(pendingLine, QStringLiteral("#EXT-X-STREAM-INF without a URI after it."));
        }
        return true;
    }

    static StreamVariant variantOf(const Attributes &attributes) {
        StreamVariant variant;
        // A missing or unreadable number is taken as not given: it only orders the variants.
        variant.bandwidth = clampedInteger(attributes.value("BANDWIDTH"));
        variant.averageBandwidth = clampedInteger(attributes.value("AVERAGE-BANDWIDTH"));
        const QString resolution = attributes.value("RESOLUTION");
        // Requiring x > 0 means there is something before the x. "x720", a missing RESOLUTION or a
        // side above kMaxPixels leaves the size unset.
        const qsizetype x = resolution.indexOf(QLatin1Char('x'), 0, Qt::CaseInsensitive);
        if (x > 0) {
            const std::optional<std::uint64_t> width = decimalInteger(QStringView(resolution).first(x));
            const std::optional<std::uint64_t> height = decimalInteger(QStringView(resolution).sliced(x + 1));
            if (width && height && *width <= kMaxPixels && *height <= kMaxPixels) {
                variant.width = static_cast<int>(*width);
                variant.height = static_cast<int>(*height);
            }
        }
        variant.codecs = attributes.value("CODECS");
        variant.audioGroup = attributes.value("AUDIO");
        // A variant whose CODECS the shared check finds audio-only is typed as audio; any other is
        // typed as video.
        variant.kind = StreamManifests::audioCodecsOnly(variant.codecs) ? MediaKind::Audio : MediaKind::Video;
        return variant;
    }

    static std::int64_t clampedInteger(const QString &text) {
        const std::optional<std::uint64_t> value = decimalInteger(text);
        // Values above the int64 range are clamped to its maximum instead of refused.
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return value ? static_cast<std::int64_t>(std::min(*value, kMax)) : 0;
    }

    bool readRendition(const Attributes &attributes, int line) {
        // Only sound renditions with a URI of their own are streams to fetch; one without a URI
        // is the sound muxed into the variant streams, and subtitles are not downloaded.
        if (attributes.value("TYPE") != QLatin1String("AUDIO") || !attributes.contains("URI")) {
            return true;
        }
        StreamVariant rendition;
        rendition.kind = MediaKind::Audio;
        rendition.id = attributes.value("URI");
        rendition.url = fetchable(rendition.id, QStringLiteral("audio rendition"), line);
        if (rendition.url.isEmpty()) {
            return false;
        }
        rendition.groupId = attributes.value("GROUP-ID");
        if (rendition.groupId.isEmpty()) {
            return fail(line, QStringLiteral("#EXT-X-MEDIA without a GROUP-ID."));
        }
        rendition.name = attributes.value("NAME");
        rendition.language = attributes.value("LANGUAGE");
        rendition.isDefault = attributes.value("DEFAULT") == QLatin1String("YES");
        return addVariant(std::move(rendition), line);
    }

    bool readKey(const Attributes &attributes, int line) {
        const QString method = attributes.value("METHOD");
        const QString format = attributes.value("KEYFORMAT", QStringLiteral("identity"));
        if (method.isEmpty()) {
            return fail(line, QStringLiteral("#EXT-X-KEY without a METHOD."));
        }
        // A key of another KEYFORMAT takes effect only when no identity key has come since the
        // last segment; the segments then get an Unsupported key named by its method and format.
        // If the identity tag comes after it, that tag overwrites it.
        if (format != QLatin1String("identity") && method != QLatin1String("NONE")) {
            // Keys for DRM systems often stand beside a plain one for the same segments; the
            // plain key, when there is one, is the one to use.
            if (!m_identityKeySinceSegment) {
                m_key = SegmentKey{KeyMethod::Unsupported,
                                   method + QStringLiteral(" (") + format + QLatin1Char(')'), QUrl(),
                                   QByteArray()};
            }
            return true;
        }
        // NONE and identity tags set the flag, so a later key of another format in the same group
        // is ignored.
        m_identityKeySinceSegment = true;
        if (method == QLatin1String("NONE")) {
            m_key = SegmentKey();
            return true;
        }
        // An identity key with a method other than AES-128 is kept as Unsupported, which
        // addSegment turns into the DRM flag.
        if (method != QLatin1String("AES-128")) {
            m_key = SegmentKey{KeyMethod::Unsupported, method, QUrl(), QByteArray()};
            return true;
        }
        SegmentKey key{KeyMethod::Aes128, method, QUrl(), QByteArray()};
        if (!attributes.contains("URI")) {
            return fail(line, QStringLiteral("an AES-128 #EXT-X-KEY without a URI."));
        }
        key.url = fetchable(attributes.value("URI"), QStringLiteral("key"), line);
        if (key.url.isEmpty()) {
            return false;
        }
        // Without an IV, the key's iv stays empty and numberSegments later derives it from each
        // segment's sequence number.
        if (attributes.contains("IV")) {
            const std::optional<QByteArray> iv = ivOf(attributes.value("IV"));
            if (!iv) {
                return fail(line, QStringLiteral("the IV is not a hexadecimal number of up to 128 bits."));
            }
            key.iv = *iv;
        }
        m_key = key;
        return true;
    }

    bool readMap(const Attributes &attributes, int line) {
        if (!attributes.contains("URI")) {
            return fail(line, QStringLiteral("#EXT-X-MAP without a URI."));
        }
        InitSection init;
        init.url = fetchable(attributes.value("URI"), QStringLiteral("initialization section"), line);
        if (init.url.isEmpty()) {
            return false;
        }
        if (attributes.contains("BYTERANGE")) {
            const std::optional<RangeText> range = byteRangeOf(attributes.value("BYTERANGE"));
            // The range must be readable and must not overflow; without an offset, the section
            // starts at byte 0.
            if (!range || !fitsAfter(range->offset.value_or(0), range->length)) {
                return fail(line, QStringLiteral("cannot read the BYTERANGE of #EXT-X-MAP."));
            }
            init.range = ByteRange{range->offset.value_or(0), range->length};
        }
        // The key in effect encrypts the section too; with no sequence number of its own, it
        // needs the IV written out.
        init.key = m_key;
        if (init.key.method == KeyMethod::Aes128 && init.key.iv.isEmpty()) {
            return fail(line, QStringLiteral("#EXT-X-MAP under an AES-128 key without an IV."));
        }
        m_init = init;
        return true;
    }

    bool readMedia() {
        bool ended = false;
        double duration = -1;           // the last #EXTINF's, waiting for its URI; -1: none
        std::optional<RangeText> range; // the last #EXT-X-BYTERANGE's
        bool discontinuity = false;
        Lines lines(m_text);
        for (QByteArrayView line; lines.next(line);) {
            const int number = lines.number();
            if (line.isEmpty() || (line.startsWith('#') && !line.startsWith("#EXT"))) {
                continue;
            }
            if (!line.startsWith('#')) {
                // A URI needs a pending #EXTINF. The tags it picked up are cleared afterwards, so
                // each one applies to a single segment.
                if (duration < 0) {
                    return fail(number, QStringLiteral("a segment URI without #EXTINF before it."));
                }
                if (!addSegment(QString::fromUtf8(line), duration, range, discontinuity, number)) {
                    return false;
                }
                duration = -1;
                range.reset();
                discontinuity = false;
                continue;
            }
            const Tag tag = tagOf(line);
            if (tag.name == "#EXTINF") {
                // The title after the comma is ignored; only the number before it is read.
                const qsizetype comma = tag.value.indexOf(',');
                const std::optional<double> seconds =
                    decimalNumber(comma < 0 ? tag.value : tag.value.first(comma));
                if (!seconds) {
                    return fail(number,
                                QStringLiteral("cannot read the duration of #EXTINF (seconds, up to 10^9)."));
                }
                duration = *seconds;
            } else if (tag.name == "#EXT-X-BYTERANGE") {
                // The range waits for the next URI line, where addSegment resolves a missing
                // offset.
                range = byteRangeOf(QString::fromLatin1(tag.value));
                if (!range) {
                    return fail(number, QStringLiteral("cannot read #EXT-X-BYTERANGE."));
                }
            } else if (tag.name == "#EXT-X-DISCONTINUITY") {
                discontinuity = true;
            } else if (tag.name == "#EXT-X-TARGETDURATION") {
                const std::optional<double> target = decimalNumber(tag.value);
                if (!target) {
                    return fail(number, QStringLiteral("cannot read #EXT-X-TARGETDURATION."));
                }
                m_manifest.targetDurationSeconds = *target;
            } else if (tag.name == "#EXT-X-MEDIA-SEQUENCE") {
                const std::optional<std::uint64_t> sequence = decimalInteger(tag.value);
                if (!sequence) {
                    return fail(number, QStringLiteral("cannot read #EXT-X-MEDIA-SEQUENCE."));
                }
                m_manifest.mediaSequence = *sequence;
            } else if (tag.name == "#EXT-X-PLAYLIST-TYPE") {
                if (tag.value == "VOD") {
                    m_manifest.playlistType = PlaylistType::Vod;
                } else if (tag.value == "EVENT") {
                    m_manifest.playlistType = PlaylistType::Event;
                } else {
                    return fail(number, QStringLiteral("#EXT-X-PLAYLIST-TYPE is neither VOD nor EVENT."));
                }
            } else if (tag.name == "#EXT-X-ENDLIST") {
                ended = true;
            } else if (tag.name == "#EXT-X-KEY" || tag.name == "#EXT-X-MAP") {
                const std::optional<Attributes> attributes = this->attributes(tag, number);
                if (!attributes || !(tag.name == "#EXT-X-KEY" ? readKey(*attributes, number)
                                                              : readMap(*attributes, number))) {
                    return false;
                }
            }
        }
        // The playlist is live unless #EXT-X-ENDLIST appeared or its type is VOD. An EVENT
        // playlist without ENDLIST counts as live; a VOD one does not, even without ENDLIST.
        m_manifest.live = !ended && m_manifest.playlistType != PlaylistType::Vod;
        // Sequence numbers are assigned only now because EXT-X-MEDIA-SEQUENCE may stand anywhere,
        // even after the segments.
        return numberSegments(lines.number());
    }

    bool addSegment(const QString &reference, double duration, const std::optional<RangeText> &range,
                    bool discontinuity, int line) {
        // The limit is checked before resolving, so at most kMaxSegments segments are kept.
        if (m_manifest.segments.size() >= StreamLimits::kMaxSegments) {
            return fail(line, QStringLiteral("more than %1 segments; the playlist is not downloaded.")
                                  .arg(StreamLimits::kMaxSegments));
        }
        StreamSegment segment;
        segment.url = fetchable(reference, QStringLiteral("segment"), line);
        if (segment.url.isEmpty()) {
            return false;
        }
        if (range) {
            std::uint64_t offset = 0;
            // Without an offset, the range continues right after the previous segment's range, but
            // only when that segment has the same URL. For example, a previous 1000@0 followed by
            // 500 gives 500@1000.
            if (range->offset) {
                offset = *range->offset;
            } else if (!m_manifest.segments.isEmpty() && m_manifest.segments.constLast().range &&
                       m_manifest.segments.constLast().url == segment.url) {
                const ByteRange &previous = *m_manifest.segments.constLast().range;
                offset = previous.offset + previous.length;
            } else {
                return fail(line, QStringLiteral("#EXT-X-BYTERANGE without an offset does not follow a "
                                                 "range of the same resource."));
            }
            if (!fitsAfter(offset, range->length)) {
                return fail(line, QStringLiteral("#EXT-X-BYTERANGE reaches past the largest file offset."));
            }
            segment.range = ByteRange{offset, range->length};
        }
        segment.durationSeconds = duration;
        segment.init = m_init;
        segment.key = m_key;
        segment.discontinuity = discontinuity;
        // A single segment under an unsupported key marks the whole stream as DRM, even if other
        // segments are clear.
        if (segment.key.method == KeyMethod::Unsupported) {
            m_manifest.drm = true;
        }
        // The manifest's duration is the sum of the #EXTINF values of its segments.
        m_manifest.durationSeconds += duration;
        m_manifest.segments.append(std::move(segment));
        // Reset so that the next group of #EXT-X-KEY tags chooses afresh between the identity
        // format and others.
        m_identityKeySinceSegment = false;
        return true;
    }

    // Sequence numbers, and the IVs that follow from them, once EXT-X-MEDIA-SEQUENCE is known
    // wherever it stands.
    bool numberSegments(int lastLine) {
        const auto count = static_cast<std::uint64_t>(m_manifest.segments.size());
        // The last sequence number is mediaSequence + count - 1, and this test refuses it passing
        // 2^64 - 1 without computing the sum. For example, 3 segments starting at 2^64 - 3 end
        // exactly at 2^64 - 1 and pass.
        if (count > 0 && m_manifest.mediaSequence > std::numeric_limits<std::uint64_t>::max() - (count - 1)) {
            return fail(lastLine, QStringLiteral("the segments' sequence numbers pass 2^64 - 1."));
        }
        std::uint64_t sequence = m_manifest.mediaSequence;
        for (StreamSegment &segment : m_manifest.segments) {
            segment.sequence = sequence++;
            // Only keys without an explicit IV get one from the sequence number; readMap already
            // required an IV for an initialization section's key.
            if (segment.key.method == KeyMethod::Aes128 && segment.key.iv.isEmpty()) {
                segment.key.iv = ivOfSequence(segment.sequence);
            }
        }
        // A media playlist becomes its own single variant, pointing at the playlist's URL.
        StreamVariant self;
        self.id = m_manifest.url.toString();
        self.url = m_manifest.url;
        m_manifest.variants = {self};
        return true;
    }

    // Caps each side of a resolution at 2^20 = 1048576 pixels, which also keeps the casts to int
    // in range.
    static constexpr std::uint64_t kMaxPixels = 1 << 20;

    QByteArrayView m_text;
    StreamManifest m_manifest;
    QString m_error;
    SegmentKey m_key;                       // the key in effect for the next segment
    bool m_identityKeySinceSegment = false; // an identity-format EXT-X-KEY came since the last one
    std::optional<InitSection> m_init;      // the EXT-X-MAP in effect
};

} // namespace

// Builds a fresh Parser on each call, so no state carries over from one playlist to the next.
ManifestResult parse(QByteArrayView text, const QUrl &url) {
    return Parser(text, url).run();
}

} // namespace HlsPlaylist
