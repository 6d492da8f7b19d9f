// libFuzzer target: any text read as an HLS playlist and as a DASH MPD. Reading ends with a
// manifest or an error, never a piece of one with an error; every segment, initialization section and key it
// would fetch is http or https; no variant expands past the segment cap; the choices stay within the list.
#include "core/detect/DashManifest.h"
#include "core/detect/HlsPlaylist.h"
#include "core/detect/StreamChoice.h"

#include <QDateTime>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool fetchable(const QUrl &url) {
    return (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void checkSegments(const SegmentsResult &result) {
    require(result.ok() || result.segments.isEmpty());
    require(result.segments.size() <= StreamLimits::kMaxSegments);
    for (const StreamSegment &s : result.segments) {
        require(fetchable(s.url) && (!s.init || fetchable(s.init->url)));
        require(s.durationSeconds >= 0);
        for (const SegmentKey *key : {&s.key, s.init ? &s.init->key : nullptr}) {
            if (key != nullptr && key->method == KeyMethod::Aes128) {
                require(fetchable(key->url) && key->iv.size() == 16);
            }
        }
    }
}

void checkChoice(const StreamManifest &manifest) {
    const QList<qsizetype> offered = StreamChoice::offered(manifest);
    require(QSet<qsizetype>(offered.cbegin(), offered.cend()).size() == offered.size());
    for (const qsizetype i : offered) {
        require(i >= 0 && i < manifest.variants.size() && !manifest.variants[i].drm);
    }
    const StreamChoice::Pair pair = StreamChoice::bestPair(manifest);
    require(pair.video < manifest.variants.size() && pair.audio < manifest.variants.size());
    require(StreamChoice::estimatedBytes(manifest, pair) >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QUrl base(QStringLiteral("https://h.test/a/list"));

    const ManifestResult hls = HlsPlaylist::parse(text, base);
    require(hls.ok() || (hls.manifest.variants.isEmpty() && hls.manifest.segments.isEmpty()));
    checkSegments({hls.manifest.segments, QString()});
    for (const StreamVariant &v : hls.manifest.variants) {
        require(hls.manifest.masterPlaylist ? fetchable(v.url) : v.url == base);
    }
    checkChoice(hls.manifest);

    const DashManifest dash = DashManifest::parse(text, base);
    require(dash.ok() || dash.manifest().variants.isEmpty());
    checkChoice(dash.manifest());
    // One variant, picked by the input's length: each expansion may run up to the segment cap.
    const qsizetype count = dash.manifest().variants.size();
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    if (count > 0) {
        checkSegments(dash.segments(static_cast<qsizetype>(size) % count, now));
    }
    require(!dash.segments(count, now).ok());
    return 0;
}
