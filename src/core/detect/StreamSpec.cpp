/*
 * Holds the chosen quality of a stream and stores the spec as one JSON line. choose() copies an
 * entry of the quality list into video, audio and audioOnly, and estimatedBytes() finds that entry
 * again by its pair of references. toText() and fromText() round-trip every field except the
 * quality list. So a spec read back from the job store has no qualities, and its estimate is 0.
 */
#include "core/detect/StreamSpec.h"

#include <QJsonDocument>
#include <QJsonObject>

// An index out of range leaves the spec unchanged.
bool StreamSpec::choose(qsizetype i) {
    if (i < 0 || i >= qualities.size()) {
        return false;
    }
    video = qualities[i].video;
    audio = qualities[i].audio;
    audioOnly = qualities[i].audioOnly;
    return true;
}

// Matched by the video and audio pair, not by index, so the first entry with that pair wins. A
// spec with an empty list gives 0.
std::int64_t StreamSpec::estimatedBytes() const {
    for (const Quality &q : qualities) {
        if (q.video == video && q.audio == audio) {
            return q.estimatedBytes;
        }
    }
    return 0;
}

// Any kind other than Hls is written as "dash", which is the only other value fromText accepts.
QString StreamSpec::toText() const {
    QJsonObject o;
    o.insert(QStringLiteral("kind"),
             kind == StreamKind::Hls ? QStringLiteral("hls") : QStringLiteral("dash"));
    o.insert(QStringLiteral("manifest"), manifest.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("live"), live);
    o.insert(QStringLiteral("duration"), durationSeconds);
    o.insert(QStringLiteral("video"), video);
    o.insert(QStringLiteral("audio"), audio);
    o.insert(QStringLiteral("audioOnly"), audioOnly);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Missing fields fall back to false, 0 or empty text, so a line that holds only a valid kind and
// manifest gives a spec whose variants are chosen at fetch time.
std::optional<StreamSpec> StreamSpec::fromText(const QString &text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    const QString kind = o.value(QStringLiteral("kind")).toString();
    if (kind != QLatin1String("hls") && kind != QLatin1String("dash")) {
        return std::nullopt;
    }
    StreamSpec spec;
    spec.kind = kind == QLatin1String("hls") ? StreamKind::Hls : StreamKind::Dash;
    spec.manifest = QUrl(o.value(QStringLiteral("manifest")).toString(), QUrl::StrictMode);
    const QString scheme = spec.manifest.scheme();
    // Strict parsing plus the scheme check admit only valid http and https manifests.
    if (!spec.manifest.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return std::nullopt;
    }
    spec.live = o.value(QStringLiteral("live")).toBool();
    spec.durationSeconds = o.value(QStringLiteral("duration")).toDouble();
    spec.video = o.value(QStringLiteral("video")).toString();
    spec.audio = o.value(QStringLiteral("audio")).toString();
    spec.audioOnly = o.value(QStringLiteral("audioOnly")).toBool();
    // Written negated so that a NaN duration, which fails every comparison, is rejected along with
    // negative values and values above kMaxSeconds.
    if (!(spec.durationSeconds >= 0 && spec.durationSeconds <= StreamLimits::kMaxSeconds)) {
        return std::nullopt;
    }
    return spec;
}

QString StreamSpec::referenceOf(const StreamManifest &manifest, const StreamVariant &variant) {
    return manifest.kind == StreamKind::Hls ? variant.url.toString(QUrl::FullyEncoded) : variant.id;
}
