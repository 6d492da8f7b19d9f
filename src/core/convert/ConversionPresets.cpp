/*
 * Holds the fixed table of 34 named output formats and serves it four ways: as a display list with
 * three header rows, as the audio-only slice of that list, as a lookup by exact name, and as
 * values written into an EncoderOptions. The display list is built once, on the first call, and
 * kept for the program's life. audioList depends on its positions, so inserting a row or a header
 * shifts what mid(33, 4) picks. apply overwrites only the options whose cell is non-empty, so
 * where a row is silent, values left by an earlier preset or by the user survive.
 */
#include "core/convert/ConversionPresets.h"

#include <array>

namespace ConversionPresets {

namespace {

// clang-format off
constexpr std::array<Preset, 34> kPresets{{
    // name, extension, VideoCodec, VideoBitrate, VideoFrameRate, VideoSize, VideoAspectRatio, ForceFormat,
    // AudioCodec, AudioChannels, AudioBitrate, AudioSamples, SameQuality set to no
    {"AVI - DivX Video Standard (*.avi)", ".avi", "mpeg4 -vtag divx", "512k", "29.97", "", "", "", "libmp3lame", "2", "128k", "44100", true},
    {"AVI - DivX Video Optimal (*.avi)", ".avi", "mpeg4 -vtag divx", "1500k", "29.97", "", "", "", "libmp3lame", "2", "128k", "44100", false},
    {"AVI - XviD Video Standard (*.avi)", ".avi", "libxvid", "512k", "29.97", "", "16:9", "", "libmp3lame", "2", "128k", "44100", true},
    {"AVI - XviD Video Optimal (*.avi)", ".avi", "libxvid", "1500k", "29.97", "", "16:9", "", "libmp3lame", "2", "128k", "44100", false},
    {"MPEG - MPEG-1 Video Standard (*.mpg)", ".mpg", "mpeg1video", "512k", "25", "", "", "", "mp2", "2", "224k", "44100", false},
    {"MPEG - MPEG-1 Video Optimal (*.mpg)", ".mpg", "mpeg1video", "1500k", "25", "", "", "", "mp2", "2", "224k", "44100", false},
    {"MPEG - MPEG-2 Video Standard (*.mpg)", ".mpg", "mpeg2video", "512k", "25", "", "", "", "mp2", "2", "224k", "44100", false},
    {"MPEG - MPEG-2 Video Optimal (*.mpg)", ".mpg", "mpeg2video", "1500k", "25", "", "", "", "mp2", "2", "224k", "44100", false},
    {"WMV - Windows Media Video Standard (*.wmv)", ".wmv", "wmv2", "512k", "29.97", "", "", "", "wmav2", "2", "128k", "44100", true},
    {"WMV - Windows Media Video Optimal (*.wmv)", ".wmv", "wmv2", "1500k", "29.97", "", "", "", "wmav2", "2", "128k", "44100", false},
    {"MOV - QuickTime Standard (*.mov)", ".mov", "mpeg4", "512k", "29.92", "", "", "", "libfaac", "2", "128k", "44100", true},
    {"MOV - QuickTime Optimal (*.mov)", ".mov", "mpeg4", "1500k", "29.92", "", "", "", "libfaac", "2", "128k", "44100", false},
    {"FLV - Flash Video Standard (*.flv)", ".flv", "flv", "512k", "25", "", "", "", "libmp3lame", "2", "64k", "22050", true},
    {"FLV - Flash Video Optimal (*.flv)", ".flv", "flv", "1500k", "25", "", "", "", "libmp3lame", "2", "128k", "44100", false},
    {"SWF - Shockwave Flash Standard (*.swf)", ".swf", "flv", "512k", "25", "", "", "", "libmp3lame", "2", "64k", "22050", true},
    {"SWF - Shockwave Flash Optimal (*.swf)", ".swf", "flv", "1500k", "25", "", "", "", "libmp3lame", "2", "128k", "44100", false},
    {"Mobile Phone 3GP Video Standard (*.3gp)", ".3gp", "h263", "384k", "15", "176x144", "", "", "libamr_nb", "1", "12200", "8000", true},
    {"Mobile Phone 3GP Video Optimal (*.3gp)", ".3gp", "h263", "1024k", "15", "176x144", "", "", "libamr_nb", "1", "12200", "8000", false},
    {"Mobile Phone 3G2 Video Standard (*.3g2)", ".3g2", "mpeg4", "384k", "15", "176x144", "", "", "libamr_nb", "1", "12200", "8000", true},
    {"Mobile Phone 3G2 Video Optimal (*.3g2)", ".3g2", "mpeg4", "1024k", "15", "176x144", "", "", "libamr_nb", "1", "12200", "8000", false},
    {"iPhone/iPod MPEG-4 Video 320x240 Standard (*.mp4)", ".mp4", "mpeg4", "512k", "25", "320x240", "4:3", "", "libfaac", "2", "128k", "44100", true},
    {"iPhone/iPod MPEG-4 Video 320x240 Optimal (*.mp4)", ".mp4", "mpeg4", "1500k", "25", "320x240", "4:3", "", "libfaac", "2", "128k", "44100", false},
    {"iPhone/iPod MPEG-4 Video 480x320 Standard (*.mp4)", ".mp4", "mpeg4", "512k", "25", "480x320", "4:3", "", "libfaac", "2", "128k", "44100", true},
    {"iPhone/iPod MPEG-4 Video 480x320 Optimal (*.mp4)", ".mp4", "mpeg4", "1500k", "25", "480x320", "4:3", "", "libfaac", "2", "128k", "44100", false},
    {"PSP MPEG-4 Video Standard (*.mp4)", ".mp4", "mpeg4", "512k", "29.97", "368x208", "", "", "libfaac", "2", "128k", "44100", true},
    {"PSP MPEG-4 Video Optimal (*.mp4)", ".mp4", "mpeg4", "1500k", "29.97", "368x208", "", "", "libfaac", "2", "128k", "44100", false},
    {"Zune MPEG-4 Video Standard (*.mp4)", ".mp4", "mpeg4", "512k", "25", "320x240", "", "", "libfaac", "2", "128k", "44100", true},
    {"Zune MPEG-4 Video Optimal (*.mp4)", ".mp4", "mpeg4", "1500k", "25", "320x240", "", "", "libfaac", "2", "128k", "44100", false},
    {"Zune WMV Windows Media Video Standard (*.wmv)", ".wmv", "wmv2", "512k", "25", "320x240", "", "", "wmav2", "2", "128k", "44100", true},
    {"Zune WMV Windows Media Video Optimal (*.wmv)", ".wmv", "wmv2", "1500k", "25", "320x240", "", "", "wmav2", "2", "128k", "44100", false},
    {"MP3 - MPEG Layer-3 Audio (*.mp3)", ".mp3", "", "", "", "", "", "mp3", "libmp3lame", "2", "128k", "44100", false},
    {"WAV - Waveform Audio (*.wav)", ".wav", "", "", "", "", "", "wav", "pcm_s16le", "2", "1411", "44100", false},
    {"AAC - Advanced Audio Coding (*.aac)", ".aac", "", "", "", "", "", "aac", "libfaac", "2", "128k", "48000", false},
    {"AC3 - Dolby Digital AC-3 (*.ac3)", ".ac3", "", "", "", "", "", "ac3", "ac3", "2", "128k", "48000", false},
}};
// clang-format on

const char *const kHeaderVideo = "---------------------General Video-------------------------";
const char *const kHeaderDevices = "---------------------Portable Devices-------------------------";
const char *const kHeaderAudio = "---------------------Audio-------------------------";

// Copies a cell into an option only when the cell is non-empty. A row like MP3, whose video cells
// are all empty, therefore leaves VideoCodec and the other video options as they were instead of
// blanking them.
void write(QString &option, const char *cell) {
    if (*cell) {
        option = QString::fromLatin1(cell);
    }
}

} // namespace

// The lambda builds the list once, on the first call, and every later call returns a reference to
// that same list.
const QStringList &formatList() {
    static const QStringList list = [] {
        QStringList l;
        l << QLatin1String(kHeaderVideo);
        for (int i = 0; i < 34; ++i) {
            // The headers go in before rows 16 and 30, the first portable-device row and the first
            // audio row. That gives 1 + 16 + 1 + 14 + 1 + 4 = 37 entries, and these indices are
            // tied to the table's order.
            if (i == 16) {
                l << QLatin1String(kHeaderDevices);
            } else if (i == 30) {
                l << QLatin1String(kHeaderAudio);
            }
            l << QLatin1String(kPresets[static_cast<std::size_t>(i)].name);
        }
        return l;
    }();
    return list;
}

const QStringList &audioList() {
    // The Audio header sits at list position 32: one video header plus 16 rows fill positions 0 to
    // 16, and the device header plus 14 rows fill 17 to 31. Positions 33 to 36 are therefore the
    // four audio formats.
    static const QStringList list = formatList().mid(33, 4);
    return list;
}

// Compares against the three header texts exactly. Any other string, including one that names no
// preset, is not a header, so callers still need find to tell a real format from unknown text.
bool isHeader(const QString &entry) {
    return entry == QLatin1String(kHeaderVideo) || entry == QLatin1String(kHeaderDevices) ||
           entry == QLatin1String(kHeaderAudio);
}

// The span views the static table directly, so it stays valid for the whole program.
std::span<const Preset> presets() {
    return kPresets;
}

// A linear scan of 34 rows with a case-sensitive comparison. Header rows and any misspelled name
// give null, which callers must check before calling apply.
const Preset *find(const QString &formatName) {
    for (const Preset &p : kPresets) {
        if (formatName == QLatin1String(p.name)) {
            return &p;
        }
    }
    return nullptr;
}

// Every cell goes through write, so only set cells replace options. Fields with no column here,
// such as VideoFourCCTag or TargetFormat, are never touched.
void apply(const Preset &p, EncoderOptions &o) {
    write(o.VideoCodec, p.VideoCodec);
    write(o.VideoBitrate, p.VideoBitrate);
    write(o.VideoFrameRate, p.VideoFrameRate);
    write(o.VideoSize, p.VideoSize);
    write(o.VideoAspectRatio, p.VideoAspectRatio);
    write(o.ForceFormat, p.ForceFormat);
    write(o.AudioCodec, p.AudioCodec);
    write(o.AudioChannels, p.AudioChannels);
    write(o.AudioBitrate, p.AudioBitrate);
    write(o.AudioSamples, p.AudioSamples);
    // The flag can only clear SameQuality, never set it. A row with false leaves whatever -sameq
    // choice the options already held.
    if (p.clearsSameQuality) {
        o.SameQuality = false;
    }
}

} // namespace ConversionPresets
