#pragma once

#include "core/convert/EncoderCommand.h"

#include <QString>
#include <QStringList>

#include <span>

// The named output formats and the encoder settings of each.
namespace ConversionPresets {

// One named format: the output extension and the values written into the encoder driver's
// options. An empty cell writes nothing (the option keeps its value).
struct Preset {
    const char *name;
    const char *extension;
    const char *VideoCodec;
    const char *VideoBitrate;
    const char *VideoFrameRate;
    const char *VideoSize;
    const char *VideoAspectRatio;
    const char *ForceFormat;
    const char *AudioCodec;
    const char *AudioChannels;
    const char *AudioBitrate;
    const char *AudioSamples;
    bool clearsSameQuality; // the row also sets SameQuality to no
};

// The 37 entries the format lists show: the named formats under three header rows.
const QStringList &formatList();
// The four audio formats, in the format list's order.
const QStringList &audioList();
// A header row of the format list (it names no format).
bool isHeader(const QString &entry);

// The 34 named formats.
std::span<const Preset> presets();
// The row of that exact name (case included); null for any other text.
const Preset *find(const QString &formatName);

// Writes the row's non-empty cells into the options.
void apply(const Preset &preset, EncoderOptions &options);

} // namespace ConversionPresets
