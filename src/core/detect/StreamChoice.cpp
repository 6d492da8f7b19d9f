#include "core/detect/StreamChoice.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace StreamChoice {

namespace {

// Higher is better: video before audio, then picture size, then bandwidth, then DEFAULT.
auto rankOf(const StreamVariant &v) {
    const std::int64_t pixels = static_cast<std::int64_t>(v.width) * v.height;
    return std::make_tuple(v.kind == MediaKind::Video, pixels, v.bandwidth, v.isDefault);
}

// For HLS a variant's URL is its own playlist; DASH representations may share a BaseURL.
bool sameOffer(StreamKind stream, const StreamVariant &a, const StreamVariant &b) {
    if (stream == StreamKind::Hls && a.kind == b.kind && !a.url.isEmpty() && a.url == b.url) {
        return true;
    }
    return a.kind == b.kind && a.width == b.width && a.height == b.height && a.bandwidth == b.bandwidth &&
           a.averageBandwidth == b.averageBandwidth && a.codecs == b.codecs && a.name == b.name &&
           a.language == b.language;
}

} // namespace

QList<qsizetype> offered(const StreamManifest &manifest) {
    const QList<StreamVariant> &variants = manifest.variants;
    QList<qsizetype> ranked;
    for (qsizetype i = 0; i < variants.size(); ++i) {
        if (!variants[i].drm) {
            ranked.append(i);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](qsizetype a, qsizetype b) { return rankOf(variants[a]) > rankOf(variants[b]); });
    // Of repeats the better ranked stays: an HLS audio-only variant and the rendition that points
    // to the same playlist are one offer.
    QList<qsizetype> order;
    for (const qsizetype i : ranked) {
        const bool repeat = std::any_of(order.cbegin(), order.cend(), [&](qsizetype kept) {
            return sameOffer(manifest.kind, variants[kept], variants[i]);
        });
        if (!repeat) {
            order.append(i);
        }
    }
    return order;
}

Pair bestPair(const StreamManifest &manifest) {
    const QList<StreamVariant> &variants = manifest.variants;
    const QList<qsizetype> order = offered(manifest);
    Pair pair;
    for (const qsizetype i : order) {
        if (variants[i].kind == MediaKind::Video) {
            pair.video = i;
            break;
        }
    }
    const auto bestAudio = [&](auto &&fits) -> qsizetype {
        for (const qsizetype i : order) {
            if (variants[i].kind == MediaKind::Audio && fits(variants[i])) {
                return i;
            }
        }
        return -1;
    };
    if (pair.video < 0) {
        pair.audio = bestAudio([](const StreamVariant &) { return true; });
        return pair;
    }
    const StreamVariant &video = variants[pair.video];
    if (manifest.kind == StreamKind::Hls) {
        // Renditions in manifest order: the group's DEFAULT one, else its first.
        qsizetype first = -1;
        for (qsizetype i = 0; i < variants.size() && !video.audioGroup.isEmpty(); ++i) {
            if (variants[i].isRendition() && variants[i].groupId == video.audioGroup) {
                if (variants[i].isDefault) {
                    pair.audio = i;
                    break;
                }
                first = first < 0 ? i : first;
            }
        }
        pair.audio = pair.audio < 0 ? first : pair.audio;
    } else if (!StreamManifests::hasAudioCodec(video.codecs)) {
        pair.audio = bestAudio([](const StreamVariant &) { return true; });
    }
    return pair;
}

std::int64_t estimatedBytes(const StreamVariant &variant, double durationSeconds) {
    const std::int64_t bitsPerSecond =
        variant.averageBandwidth > 0 ? variant.averageBandwidth : variant.bandwidth;
    if (bitsPerSecond <= 0 || !(durationSeconds > 0)) {
        return 0;
    }
    const double bytes = static_cast<double>(bitsPerSecond) / 8 * durationSeconds;
    constexpr double kMax = 9.2e18; // just under the largest std::int64_t
    return bytes >= kMax ? static_cast<std::int64_t>(kMax) : static_cast<std::int64_t>(bytes);
}

std::int64_t estimatedBytes(const StreamManifest &manifest, const Pair &pair) {
    std::int64_t total = 0;
    for (const qsizetype i : {pair.video, pair.audio}) {
        if (i >= 0 && i < manifest.variants.size() &&
            __builtin_add_overflow(total, estimatedBytes(manifest.variants[i], manifest.durationSeconds),
                                   &total)) {
            return std::numeric_limits<std::int64_t>::max();
        }
    }
    return total;
}

} // namespace StreamChoice
