#include "core/detect/StreamOffer.h"

#include "core/detect/StreamChoice.h"
#include "core/settings/Naming.h"

#include <QStringList>

namespace StreamOffer {

namespace {

// How a quality names a variant for the job: HLS fetches a variant by its playlist, DASH by its
// representation id.
QString reference(const StreamManifest &manifest, const StreamVariant &variant) {
    return manifest.kind == StreamKind::Hls ? variant.url.toString(QUrl::FullyEncoded) : variant.id;
}

} // namespace

qsizetype audioFor(const StreamManifest &manifest, qsizetype video) {
    const QList<StreamVariant> &variants = manifest.variants;
    if (video < 0 || video >= variants.size() || variants[video].kind != MediaKind::Video) {
        return -1;
    }
    const StreamVariant &v = variants[video];
    if (manifest.kind == StreamKind::Hls) {
        qsizetype first = -1;
        for (qsizetype i = 0; i < variants.size() && !v.audioGroup.isEmpty(); ++i) {
            if (variants[i].isRendition() && variants[i].groupId == v.audioGroup) {
                if (variants[i].isDefault) {
                    return i;
                }
                first = first < 0 ? i : first;
            }
        }
        return first;
    }
    if (StreamManifests::hasAudioCodec(v.codecs)) {
        return -1;
    }
    for (const qsizetype i : StreamChoice::offered(manifest)) {
        if (variants[i].kind == MediaKind::Audio) {
            return i;
        }
    }
    return -1;
}

QString bitRateText(std::int64_t bitsPerSecond) {
    if (bitsPerSecond >= 1000000) {
        return QString::number(static_cast<double>(bitsPerSecond) / 1e6, 'f', 2) + QStringLiteral(" Mbit/s");
    }
    return QString::number((bitsPerSecond + 500) / 1000) + QStringLiteral(" kbit/s");
}

QString qualityLabel(const StreamVariant &variant) {
    QStringList parts;
    if (variant.kind == MediaKind::Audio) {
        parts << QStringLiteral("Audio only");
    } else if (variant.width > 0 && variant.height > 0) {
        parts << QStringLiteral("%1x%2").arg(variant.width).arg(variant.height);
    } else {
        parts << QStringLiteral("Video");
    }
    const std::int64_t rate = variant.averageBandwidth > 0 ? variant.averageBandwidth : variant.bandwidth;
    if (rate > 0) {
        parts << bitRateText(rate);
    } else if (variant.kind == MediaKind::Audio && !(variant.name.isEmpty() && variant.language.isEmpty())) {
        // Renditions seldom state a bit rate; their name tells them apart.
        parts << (variant.name.isEmpty() ? variant.language : variant.name);
    }
    return parts.join(QStringLiteral(", "));
}

StreamSpec offerOf(const StreamManifest &manifest) {
    StreamSpec stream;
    stream.kind = manifest.kind;
    stream.manifest = manifest.url;
    stream.live = manifest.live;
    stream.durationSeconds = manifest.live ? 0 : manifest.durationSeconds;
    for (const qsizetype i : StreamChoice::offered(manifest)) {
        const StreamVariant &variant = manifest.variants[i];
        StreamSpec::Quality quality;
        quality.label = qualityLabel(variant);
        quality.video = reference(manifest, variant);
        StreamChoice::Pair pair{i, -1};
        if (variant.kind == MediaKind::Audio) {
            quality.audioOnly = true;
        } else {
            pair.audio = audioFor(manifest, i);
            if (pair.audio >= 0) {
                quality.audio = reference(manifest, manifest.variants[pair.audio]);
            }
        }
        quality.estimatedBytes = manifest.live ? 0 : StreamChoice::estimatedBytes(manifest, pair);
        stream.qualities.append(quality);
    }
    stream.choose(0);
    return stream;
}

QString sizeLabel(const StreamSpec &stream) {
    if (stream.live) {
        return QStringLiteral("File Size:Live");
    }
    const std::int64_t bytes = stream.estimatedBytes();
    if (bytes <= 0) {
        return QStringLiteral("File Size:Unknown");
    }
    return QStringLiteral("File Size:~") + Naming::SizeText(static_cast<double>(bytes));
}

QString extension(const StreamSpec &stream) {
    return stream.audioOnly ? QStringLiteral("m4a") : QStringLiteral("mp4");
}

} // namespace StreamOffer
