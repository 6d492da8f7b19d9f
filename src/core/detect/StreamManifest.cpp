/*
 * Helpers shared by the HLS and DASH readers. They tell a manifest's kind from its first bytes,
 * sort codec names into sound and picture, and read unsigned decimals without overflow. They also
 * resolve a manifest's references, refusing anything but http and https addresses. All of them
 * work on text in memory, and a failure comes back as an empty optional, as false, or as an empty
 * URL with an error message.
 */
#include "core/detect/StreamManifest.h"

namespace StreamManifests {

QString encryptedText() {
    return QStringLiteral("the stream is encrypted with a method this program cannot open");
}

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The name of the first element of an XML text, skipping the declaration, comments and a DOCTYPE;
// empty when the text does not start like XML.
QByteArrayView firstElementName(QByteArrayView text) {
    // Each pass skips spaces and one declaration, comment or DOCTYPE, and the first other tag ends
    // the search: for "<?xml?> <!--c--><MPD type>" the name is MPD.
    qsizetype at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at])) {
            ++at;
        }
        if (at >= text.size() || text[at] != '<') {
            return {};
        }
        const QByteArrayView rest = text.sliced(at);
        QByteArrayView close;
        if (rest.startsWith("<?")) {
            close = "?>";
        } else if (rest.startsWith("<!--")) {
            close = "-->";
        } else if (rest.startsWith("<!")) {
            close = ">";
        } else {
            qsizetype nameEnd = 1;
            while (nameEnd < rest.size() && !isSpace(rest[nameEnd]) && rest[nameEnd] != '>' &&
                   rest[nameEnd] != '/') {
                ++nameEnd;
            }
            return rest.sliced(1, nameEnd - 1);
        }
        // An unclosed declaration or comment means the text is not read as XML at all.
        const qsizetype end = rest.indexOf(close);
        if (end < 0) {
            return {};
        }
        at += end + close.size();
    }
    return {};
}

QString shown(const QString &reference) {
    constexpr qsizetype kShown = 200; // a hostile manifest's URI need not fill the error text
    return reference.size() <= kShown ? reference : reference.left(kShown) + QStringLiteral("…");
}

} // namespace

bool isAudioCodec(QStringView codec) {
    // The sample entry or codec name before the first dot (RFC 6381 and the usual HLS names).
    static const char *const kAudio[] = {"mp4a",   "ac-3", "ec-3", "ac-4", "opus", "flac", "alac", "mp3",
                                         "vorbis", "dtsc", "dtse", "dtsh", "dtsl", "dtsx", "mha1", "mhm1"};
    codec = codec.trimmed();
    // Without a dot, indexOf gives -1 and left(-1) keeps the whole text, so "opus" stays opus and
    // "mp4a.40.2" becomes mp4a.
    const QStringView name = codec.left(codec.indexOf(QLatin1Char('.')));
    for (const char *audio : kAudio) {
        if (name.compare(QLatin1String(audio), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool audioCodecsOnly(const QString &codecs) {
    const QList<QStringView> names = QStringView(codecs).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // An empty list, or one made only of commas, is not audio-only.
    if (names.isEmpty()) {
        return false;
    }
    for (const QStringView name : names) {
        if (!isAudioCodec(name)) {
            return false;
        }
    }
    return true;
}

bool hasAudioCodec(const QString &codecs) {
    for (const QStringView name : QStringView(codecs).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (isAudioCodec(name)) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> decimalInteger(QStringView text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const QChar c : text) {
        // Both steps check for overflow: 18446744073709551615 is read, but 18446744073709551616
        // fails when its last digit is added.
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || __builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c.unicode() - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<StreamKind> kindOf(QByteArrayView text) {
    // A UTF-8 byte order mark and leading spaces are skipped before either check.
    if (text.startsWith("\xEF\xBB\xBF")) {
        text = text.sliced(3);
    }
    qsizetype at = 0;
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    text = text.sliced(at);
    if (text.startsWith("#EXTM3U")) {
        return StreamKind::Hls;
    }
    const QByteArrayView name = firstElementName(text);
    // A namespace prefix is ignored: with no colon, lastIndexOf gives -1 and the whole name is
    // compared, so both MPD and dash:MPD count.
    const qsizetype colon = name.lastIndexOf(':');
    if (name.sliced(colon + 1) == QByteArrayView("MPD")) {
        return StreamKind::Dash;
    }
    return std::nullopt;
}

QUrl resolveFetchable(const QUrl &base, const QString &reference, const QString &what, QString *error) {
    const QString trimmed = reference.trimmed();
    const QUrl relative(trimmed, QUrl::TolerantMode);
    if (trimmed.isEmpty() || !relative.isValid()) {
        *error = QStringLiteral("The %1 URI \"%2\" is not a valid address.").arg(what, shown(trimmed));
        return {};
    }
    // A path relative to base keeps base's scheme and host, so it passes when base does; an
    // absolute reference with another scheme, such as file:, fails the check below.
    const QUrl url = base.resolved(relative);
    const QString scheme = url.scheme();
    // An http URL without a host is refused as well.
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        *error = QStringLiteral("The %1 URI \"%2\" is not an http or https address.")
                     .arg(what, shown(url.isValid() ? url.toString() : trimmed));
        return {};
    }
    return url;
}

} // namespace StreamManifests
