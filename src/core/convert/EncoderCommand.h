#pragma once

#include <QString>
#include <QStringList>

// The encoder's options, in the order their flags take on the command line. Text options go to the
// encoder unchanged; an empty one writes no flag.
struct EncoderOptions {
    QString VideoBitrate;          // -b
    QString VideoFrameRate;        // -r
    QString VideoSize;             // -s
    QString VideoCodec;            // -vcodec (may itself hold further options: "mpeg4 -vtag divx")
    QString VideoFourCCTag;        // -vtag
    QString VideoAspectRatio;      // -aspect
    QString VideoBitrateTolerance; // -bt
    QString ForceFormat;           // -f
    QString TargetFormat;          // -target
    QString RateControlBuffer;     // -bufsize
    QString GroupOfPictureSize;    // -g
    QString VideoQuantiserScale;   // -qscale
    QString MaxVideoBitrate;       // -maxrate
    bool DeInterlace = false;      // -deinterlace
    bool SameQuality = false;      // -sameq
    QString AudioCodec;            // -acodec
    QString AudioFourCCTag;        // -atag
    QString AudioBitrate;          // -ab
    QString AudioSamples;          // -ar
    QString AudioChannels;         // -ac
};

// Building the encoder's command: the text that is shown, and the argument list that is run.
namespace EncoderCommand {

inline constexpr char kEncoderName[] = "avformat.dll";

struct Command {
    QString text;          // encoder path, -i, quoted source, options, quoted destination
    QString program;       // the encoder path
    QStringList arguments; // the same, one argument each; file names are never split
};

// "-y " when overWrite, then each set option as its flag, one space, its value and one space.
QString optionsText(const EncoderOptions &options, bool overWrite);

// The same options as arguments. A value holding further options is split at its spaces, as the
// encoder always read it; option values come from the program's own table, never from outside.
QStringList optionArguments(const EncoderOptions &options, bool overWrite);

// programFolder ends in "/"; source and dest are the paths' short forms (shortForm).
Command build(const QString &programFolder, const EncoderOptions &options, bool overWrite,
              const QString &source, const QString &dest);

// The form of a path that the encoder is given: the path itself when the file exists, empty text
// when it does not.
QString shortForm(const QString &path);

} // namespace EncoderCommand
