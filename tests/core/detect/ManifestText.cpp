/*
 * Turns the stream model into plain text, so a test can compare a parsed manifest with one
 * expected string. describe(StreamManifest) writes a header line whose fields depend on DASH, HLS
 * master or HLS media. It then writes a line per variant for DASH and master playlists and a line
 * per segment, joined by newlines with no trailing one. Optional fields appear only when set, so
 * expected strings name just what a case is about.
 */
#include "ManifestText.h"

#include <QStringList>

namespace ManifestText {

namespace {

// "@offset+length", for example "@700+1000" for 1000 bytes from byte 700, or nothing when the
// whole resource is meant.
QString rangeText(const std::optional<ByteRange> &range) {
    return range ? QStringLiteral("@%1+%2").arg(range->offset).arg(range->length) : QString();
}

// NotGiven, and any value the switch does not name, prints "-".
QString playlistTypeText(PlaylistType type) {
    switch (type) {
    case PlaylistType::Vod:
        return QStringLiteral("VOD");
    case PlaylistType::Event:
        return QStringLiteral("EVENT");
    case PlaylistType::NotGiven:
        break;
    }
    return QStringLiteral("-");
}

} // namespace

// Starts with "audio" or "video" and the quoted id, then only the fields that are set; the
// resolved URL comes last.
QString describe(const StreamVariant &v) {
    QStringList parts{v.audioOnly() ? QStringLiteral("audio") : QStringLiteral("video"),
                      QLatin1Char('"') + v.id + QLatin1Char('"')};
    if (v.adaptationSet >= 0) {
        parts << QStringLiteral("set=%1").arg(v.adaptationSet);
    }
    if (v.width > 0 || v.height > 0) {
        parts << QStringLiteral("%1x%2").arg(v.width).arg(v.height);
    }
    if (v.bandwidth > 0) {
        parts << QStringLiteral("bw=%1").arg(v.bandwidth);
    }
    if (v.averageBandwidth > 0) {
        parts << QStringLiteral("avg=%1").arg(v.averageBandwidth);
    }
    if (!v.codecs.isEmpty()) {
        parts << QStringLiteral("codecs=") + v.codecs;
    }
    if (!v.mimeType.isEmpty()) {
        parts << QStringLiteral("mime=") + v.mimeType;
    }
    if (!v.audioGroup.isEmpty()) {
        parts << QStringLiteral("audio=") + v.audioGroup;
    }
    if (!v.groupId.isEmpty()) {
        parts << QStringLiteral("group=") + v.groupId;
    }
    if (!v.name.isEmpty()) {
        parts << QStringLiteral("name=") + v.name;
    }
    if (!v.language.isEmpty()) {
        parts << QStringLiteral("lang=") + v.language;
    }
    if (v.isDefault) {
        parts << QStringLiteral("default");
    }
    if (v.drm) {
        parts << QStringLiteral("drm");
    }
    if (!v.url.isEmpty()) {
        parts << v.url.toString();
    }
    return parts.join(QLatin1Char(' '));
}

QString describe(const StreamSegment &s) {
    QStringList parts{QStringLiteral("#%1").arg(s.sequence), s.url.toString() + rangeText(s.range),
                      QString::number(s.durationSeconds) + QLatin1Char('s')};
    if (s.init) {
        parts << QStringLiteral("init=") + s.init->url.toString() + rangeText(s.init->range);
        if (s.init->key.method != KeyMethod::None) {
            parts << QStringLiteral("(%1 iv=%2)")
                         .arg(s.init->key.methodName, QString::fromLatin1(s.init->key.iv.toHex()));
        }
    }
    if (s.key.method != KeyMethod::None) {
        parts << s.key.methodName;
    }
    if (!s.key.url.isEmpty()) {
        parts << QStringLiteral("key=") + s.key.url.toString();
    }
    if (!s.key.iv.isEmpty()) {
        parts << QStringLiteral("iv=") + QString::fromLatin1(s.key.iv.toHex());
    }
    if (s.discontinuity) {
        parts << QStringLiteral("disc");
    }
    return parts.join(QLatin1Char(' '));
}

// One line per segment; an empty list gives an empty string.
QString describe(const QList<StreamSegment> &segments) {
    QStringList lines;
    for (const StreamSegment &segment : segments) {
        lines << describe(segment);
    }
    return lines.join(QLatin1Char('\n'));
}

QString describe(const StreamManifest &m) {
    QStringList lines;
    if (m.kind == StreamKind::Dash) {
        lines << QStringLiteral("DASH live=%1 duration=%2 drm=%3")
                     .arg(int(m.live))
                     .arg(m.durationSeconds)
                     .arg(int(m.drm));
    } else if (m.masterPlaylist) {
        lines << QStringLiteral("HLS master drm=%1").arg(int(m.drm));
    } else {
        lines << QStringLiteral("HLS media live=%1 type=%2 target=%3 sequence=%4 duration=%5 drm=%6")
                     .arg(int(m.live))
                     .arg(playlistTypeText(m.playlistType))
                     .arg(m.targetDurationSeconds)
                     .arg(m.mediaSequence)
                     .arg(m.durationSeconds)
                     .arg(int(m.drm));
    }
    // A media playlist's variant list is skipped because its single entry is the playlist itself.
    if (m.kind == StreamKind::Dash || m.masterPlaylist) {
        for (const StreamVariant &variant : m.variants) {
            lines << describe(variant);
        }
    }
    for (const StreamSegment &segment : m.segments) {
        lines << describe(segment);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ManifestText
