/*
 * Turns EncoderOptions into the encoder's command in two shapes, both built from one ordered flag
 * list: a display string with quoted file names, and an argument list for starting the process.
 * Both forms walk flags(), so they always list the same flags in the same order.
 */
#include "core/convert/EncoderCommand.h"

#include <QFileInfo>

#include <utility>
#include <vector>

namespace EncoderCommand {

namespace {

// Each set option as (flag, value); yes/no options have no value.
std::vector<std::pair<QString, QString>> flags(const EncoderOptions &o, bool overWrite) {
    std::vector<std::pair<QString, QString>> out;
    const auto text = [&out](const char *flag, const QString &value) {
        if (!value.isEmpty()) {
            out.emplace_back(QLatin1String(flag), value);
        }
    };
    const auto yes = [&out](const char *flag, bool value) {
        if (value) {
            out.emplace_back(QLatin1String(flag), QString());
        }
    };
    // -y comes first, so the overwrite switch precedes every other option in both forms. Empty
    // text options and false yes/no options add nothing.
    yes("-y", overWrite);
    text("-b", o.VideoBitrate);
    text("-r", o.VideoFrameRate);
    text("-s", o.VideoSize);
    text("-vcodec", o.VideoCodec);
    text("-vtag", o.VideoFourCCTag);
    text("-aspect", o.VideoAspectRatio);
    text("-bt", o.VideoBitrateTolerance);
    text("-f", o.ForceFormat);
    text("-target", o.TargetFormat);
    text("-bufsize", o.RateControlBuffer);
    text("-g", o.GroupOfPictureSize);
    text("-qscale", o.VideoQuantiserScale);
    text("-maxrate", o.MaxVideoBitrate);
    yes("-deinterlace", o.DeInterlace);
    yes("-sameq", o.SameQuality);
    text("-acodec", o.AudioCodec);
    text("-atag", o.AudioFourCCTag);
    text("-ab", o.AudioBitrate);
    text("-ar", o.AudioSamples);
    text("-ac", o.AudioChannels);
    return out;
}

} // namespace

QString optionsText(const EncoderOptions &options, bool overWrite) {
    QString out;
    for (const auto &[flag, value] : flags(options, overWrite)) {
        out += flag;
        out += QLatin1Char(' ');
        if (!value.isEmpty()) {
            out += value;
            out += QLatin1Char(' ');
        }
    }
    return out;
}

QStringList optionArguments(const EncoderOptions &options, bool overWrite) {
    QStringList out;
    for (const auto &[flag, value] : flags(options, overWrite)) {
        out << flag;
        if (!value.isEmpty()) {
            // A value such as "mpeg4 -vtag divx" becomes three arguments, so -vcodec is followed
            // by mpeg4, -vtag and divx. Repeated spaces produce no empty arguments.
            out << value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    return out;
}

Command build(const QString &programFolder, const EncoderOptions &options, bool overWrite,
              const QString &source, const QString &dest) {
    Command c;
    c.program = programFolder + QLatin1String(kEncoderName);
    const QChar quote(QLatin1Char('"'));
    // Only the display text carries quotes. The argument list below passes source and dest as
    // single arguments, so a path with spaces is never split there.
    c.text = c.program + QStringLiteral(" -i ") + quote + source + quote + QLatin1Char(' ') +
             optionsText(options, overWrite) + quote + dest + quote;
    c.arguments << QStringLiteral("-i") << source << optionArguments(options, overWrite) << dest;
    return c;
}

QString shortForm(const QString &path) {
    // An empty path, or any path that does not name an existing file, becomes empty text.
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

} // namespace EncoderCommand
