/*
 * Turns a parsed manifest into the StreamSpec offer a user picks from. It holds one quality for
 * each variant StreamChoice::offered keeps, in its best-first order. Each quality carries a label,
 * its video reference, the audio to join to it and an estimated size. The file also builds the
 * size text and the file extension for the offer.
 */
#include "core/detect/StreamOffer.h"

#include "core/detect/StreamChoice.h"
#include "core/settings/Naming.h"

#include <QStringList>

namespace StreamOffer {

QString bitRateText(std::int64_t bitsPerSecond) {
    // For 1500000 the text is 1.50 Mbit/s; below a million, the +500 rounds to the nearest kbit/s,
    // so 127600 gives 128 kbit/s.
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
        // For example 1280x720, 2.50 Mbit/s; a video variant without a size is labelled Video.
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
    // A live stream has no fixed length, so its duration and every estimate stay 0, and sizeLabel
    // shows Live.
    stream.durationSeconds = manifest.live ? 0 : manifest.durationSeconds;
    for (const qsizetype i : StreamChoice::offered(manifest)) {
        const StreamVariant &variant = manifest.variants[i];
        StreamSpec::Quality quality;
        quality.label = qualityLabel(variant);
        quality.video = StreamSpec::referenceOf(manifest, variant);
        // An audio-only quality keeps audio at -1, so its estimate covers that variant alone.
        StreamChoice::Pair pair{i, -1};
        if (variant.kind == MediaKind::Audio) {
            quality.audioOnly = true;
        } else {
            pair.audio = StreamChoice::audioFor(manifest, i);
            if (pair.audio >= 0) {
                quality.audio = StreamSpec::referenceOf(manifest, manifest.variants[pair.audio]);
            }
        }
        quality.estimatedBytes = manifest.live ? 0 : StreamChoice::estimatedBytes(manifest, pair);
        stream.qualities.append(quality);
    }
    // choose(0) is given the first quality, the best ranked.
    stream.choose(0);
    return stream;
}

QString sizeLabel(const StreamSpec &stream) {
    if (stream.live) {
        return QStringLiteral("File Size:Live");
    }
    const std::int64_t bytes = stream.estimatedBytes();
    // An estimate of 0 means a bit rate or a duration was missing.
    if (bytes <= 0) {
        return QStringLiteral("File Size:Unknown");
    }
    return QStringLiteral("File Size:~") + Naming::SizeText(static_cast<double>(bytes));
}

QString extension(const StreamSpec &stream) {
    return stream.audioOnly ? QStringLiteral("m4a") : QStringLiteral("mp4");
}

} // namespace StreamOffer
