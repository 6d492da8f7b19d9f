// Every named format: the options it writes, and a real conversion of a 2-second clip through
// avformat.dll and FFmpeg, checked with ffprobe.
#include "ConvertTestSupport.h"
#include "core/convert/AVC.h"
#include "core/convert/AVCCTL.h"
#include "core/convert/CDOSOutputs.h"
#include "core/convert/ConversionPresets.h"
#include "core/convert/EncoderCommand.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row per named format, in the same order as ConversionPresets::presets(). The options texts
// are compared literally, so the trailing space in each one matters.
struct Expected {
    const char *format; // name, extension and the options text the row writes (with -y)
    const char *options;
    const char *container; // ffprobe's format name
    const char *brand;     // MP4-family brand, or "" for other containers
    const char *video;     // video codec, or "" for audio-only
    const char *audio;
};

// clang-format off
const Expected kRows[] = {
    {"AVI - DivX Video Standard (*.avi)", "-y -b 512k -r 29.97 -vcodec mpeg4 -vtag divx -acodec libmp3lame -ab 128k -ar 44100 -ac 2 ", "avi", "", "mpeg4", "mp3"},
    {"AVI - DivX Video Optimal (*.avi)", "-y -b 1500k -r 29.97 -vcodec mpeg4 -vtag divx -acodec libmp3lame -ab 128k -ar 44100 -ac 2 ", "avi", "", "mpeg4", "mp3"},
    {"AVI - XviD Video Standard (*.avi)", "-y -b 512k -r 29.97 -vcodec libxvid -aspect 16:9 -acodec libmp3lame -ab 128k -ar 44100 -ac 2 ", "avi", "", "mpeg4", "mp3"},
    {"AVI - XviD Video Optimal (*.avi)", "-y -b 1500k -r 29.97 -vcodec libxvid -aspect 16:9 -acodec libmp3lame -ab 128k -ar 44100 -ac 2 ", "avi", "", "mpeg4", "mp3"},
    {"MPEG - MPEG-1 Video Standard (*.mpg)", "-y -b 512k -r 25 -vcodec mpeg1video -acodec mp2 -ab 224k -ar 44100 -ac 2 ", "mpeg", "", "mpeg1video", "mp2"},
    {"MPEG - MPEG-1 Video Optimal (*.mpg)", "-y -b 1500k -r 25 -vcodec mpeg1video -acodec mp2 -ab 224k -ar 44100 -ac 2 ", "mpeg", "", "mpeg1video", "mp2"},
    {"MPEG - MPEG-2 Video Standard (*.mpg)", "-y -b 512k -r 25 -vcodec mpeg2video -acodec mp2 -ab 224k -ar 44100 -ac 2 ", "mpeg", "", "mpeg2video", "mp2"},
    {"MPEG - MPEG-2 Video Optimal (*.mpg)", "-y -b 1500k -r 25 -vcodec mpeg2video -acodec mp2 -ab 224k -ar 44100 -ac 2 ", "mpeg", "", "mpeg2video", "mp2"},
    {"WMV - Windows Media Video Standard (*.wmv)", "-y -b 512k -r 29.97 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 ", "asf", "", "wmv2", "wmav2"},
    {"WMV - Windows Media Video Optimal (*.wmv)", "-y -b 1500k -r 29.97 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 ", "asf", "", "wmv2", "wmav2"},
    {"MOV - QuickTime Standard (*.mov)", "-y -b 512k -r 29.92 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "qt  ", "mpeg4", "aac"},
    {"MOV - QuickTime Optimal (*.mov)", "-y -b 1500k -r 29.92 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "qt  ", "mpeg4", "aac"},
    {"FLV - Flash Video Standard (*.flv)", "-y -b 512k -r 25 -vcodec flv -acodec libmp3lame -ab 64k -ar 22050 -ac 2 ", "flv", "", "flv1", "mp3"},
    {"FLV - Flash Video Optimal (*.flv)", "-y -b 1500k -r 25 -vcodec flv -acodec libmp3lame -ab 128k -ar 44100 -ac 2 ", "flv", "", "flv1", "mp3"},
    {"SWF - Shockwave Flash Standard (*.swf)", "-y -b 512k -r 25 -vcodec flv -acodec libmp3lame -ab 64k -ar 22050 -ac 2 ", "swf", "", "flv1", "mp3"},
    {"SWF - Shockwave Flash Optimal (*.swf)", "-y -b 1500k -r 25 -vcodec flv -acodec libmp3lame -ab 128k -ar 44100 -ac 2 ", "swf", "", "flv1", "mp3"},
    {"Mobile Phone 3GP Video Standard (*.3gp)", "-y -b 384k -r 15 -s 176x144 -vcodec h263 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 ", "mov,mp4,m4a,3gp,3g2,mj2", "3gp4", "h263", "aac"},
    {"Mobile Phone 3GP Video Optimal (*.3gp)", "-y -b 1024k -r 15 -s 176x144 -vcodec h263 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 ", "mov,mp4,m4a,3gp,3g2,mj2", "3gp4", "h263", "aac"},
    {"Mobile Phone 3G2 Video Standard (*.3g2)", "-y -b 384k -r 15 -s 176x144 -vcodec mpeg4 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 ", "mov,mp4,m4a,3gp,3g2,mj2", "3g2a", "mpeg4", "aac"},
    {"Mobile Phone 3G2 Video Optimal (*.3g2)", "-y -b 1024k -r 15 -s 176x144 -vcodec mpeg4 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 ", "mov,mp4,m4a,3gp,3g2,mj2", "3g2a", "mpeg4", "aac"},
    {"iPhone/iPod MPEG-4 Video 320x240 Standard (*.mp4)", "-y -b 512k -r 25 -s 320x240 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"iPhone/iPod MPEG-4 Video 320x240 Optimal (*.mp4)", "-y -b 1500k -r 25 -s 320x240 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"iPhone/iPod MPEG-4 Video 480x320 Standard (*.mp4)", "-y -b 512k -r 25 -s 480x320 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"iPhone/iPod MPEG-4 Video 480x320 Optimal (*.mp4)", "-y -b 1500k -r 25 -s 480x320 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"PSP MPEG-4 Video Standard (*.mp4)", "-y -b 512k -r 29.97 -s 368x208 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"PSP MPEG-4 Video Optimal (*.mp4)", "-y -b 1500k -r 29.97 -s 368x208 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"Zune MPEG-4 Video Standard (*.mp4)", "-y -b 512k -r 25 -s 320x240 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"Zune MPEG-4 Video Optimal (*.mp4)", "-y -b 1500k -r 25 -s 320x240 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 ", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "aac"},
    {"Zune WMV Windows Media Video Standard (*.wmv)", "-y -b 512k -r 25 -s 320x240 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 ", "asf", "", "wmv2", "wmav2"},
    {"Zune WMV Windows Media Video Optimal (*.wmv)", "-y -b 1500k -r 25 -s 320x240 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 ", "asf", "", "wmv2", "wmav2"},
    {"MP3 - MPEG Layer-3 Audio (*.mp3)", "-y -f mp3 -acodec libmp3lame -ab 128k -ar 44100 -ac 2 ", "mp3", "", "", "mp3"},
    {"WAV - Waveform Audio (*.wav)", "-y -f wav -acodec pcm_s16le -ab 1411 -ar 44100 -ac 2 ", "wav", "", "", "pcm_s16le"},
    {"AAC - Advanced Audio Coding (*.aac)", "-y -f aac -acodec libfaac -ab 128k -ar 48000 -ac 2 ", "aac", "", "", "aac"},
    {"AC3 - Dolby Digital AC-3 (*.ac3)", "-y -f ac3 -acodec ac3 -ab 128k -ar 48000 -ac 2 ", "ac3", "", "", "ac3"},
};
// clang-format on

QString extensionOf(const char *format) {
    // Takes the text after the last "(*" and drops the closing parenthesis. For example "PSP
    // MPEG-4 Video Standard (*.mp4)" gives ".mp4)" and then ".mp4".
    const QString name = QString::fromUtf8(format);
    return name.mid(name.lastIndexOf(QStringLiteral("(*")) + 2).chopped(1);
}

} // namespace

// For each row this checks the lookup by name and that find returns the list's own element at the
// same index. It also checks the extension, and the exact options text after apply writes onto
// default options.
TEST(ConversionPresets, EveryRowWritesExactlyItsOptions) {
    ASSERT_EQ(ConversionPresets::presets().size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Expected &e = kRows[i];
        SCOPED_TRACE(e.format);
        const ConversionPresets::Preset *p = ConversionPresets::find(QString::fromUtf8(e.format));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, &ConversionPresets::presets()[i]) << "rows keep the list's order";
        EXPECT_EQ(QLatin1String(p->extension), extensionOf(e.format));
        EncoderOptions options;
        ConversionPresets::apply(*p, options);
        EXPECT_EQ(EncoderCommand::optionsText(options, true), QString::fromUtf8(e.options));
    }
}

// A row clears SameQuality only if its name contains "Standard" and does not start with "MPEG".
// "AVI - DivX Video Standard (*.avi)" clears it, while "MPEG - MPEG-1 Video Standard (*.mpg)" and
// "MP3 - MPEG Layer-3 Audio (*.mp3)" keep it true.
TEST(ConversionPresets, OnlyTheMarkedRowsClearSameQuality) {
    // The MPEG Standard rows and the Optimal and audio rows leave SameQuality as it was.
    for (const ConversionPresets::Preset &p : ConversionPresets::presets()) {
        SCOPED_TRACE(p.name);
        EncoderOptions options;
        options.SameQuality = true;
        ConversionPresets::apply(p, options);
        const QString name = QLatin1String(p.name);
        const bool clears =
            name.contains(QLatin1String("Standard")) && !name.startsWith(QLatin1String("MPEG"));
        EXPECT_EQ(options.SameQuality, !clears);
    }
}

// The WAV row has no video codec or tag. Values set beforehand must survive apply rather than be
// cleared.
TEST(ConversionPresets, AnEmptyCellKeepsTheDriversValue) {
    EncoderOptions options;
    options.VideoCodec = QStringLiteral("kept");
    options.VideoFourCCTag = QStringLiteral("tag");
    ConversionPresets::apply(*ConversionPresets::find(QStringLiteral("WAV - Waveform Audio (*.wav)")),
                             options);
    EXPECT_EQ(options.VideoCodec, QStringLiteral("kept"));
    EXPECT_EQ(options.VideoFourCCTag, QStringLiteral("tag"));
}

// One real conversion per row: container, codecs, and no video in an audio format's output.
struct Conversion {
    // Index into kRows.
    std::size_t row;
    bool fromVideo; // the audio rows also convert the video clip: its picture must not come along
};

class PresetConversion : public ::testing::TestWithParam<Conversion> {};

// Converts the chosen clip through AVCCTL, with the program folder set, and expects exactly one
// "Done" status. On failure the runner's collected output is printed to show why.
TEST_P(PresetConversion, ProducesTheFormatItNames) {
    const Expected &e = kRows[GetParam().row];
    // An empty video string marks an audio-only row.
    const bool audioRow = !*e.video;
    ASSERT_TRUE(ConvertTest::clips().ok);
    // An audio row reads the MP3 with its cover picture unless fromVideo asks for the video clip.
    const QString source =
        audioRow && !GetParam().fromVideo ? ConvertTest::clips().audio : ConvertTest::clips().video;
    QTemporaryDir out;
    AVCCTL ctl;
    ctl.driver().setProgramFolder(ConvertTest::programFolder());
    QStringList statuses;
    QObject::connect(&ctl, &AVCCTL::Status, [&](const QString &s) { statuses << s; });
    ctl.ConvertFLV(QString::fromUtf8(e.format), source, out.path() + QLatin1Char('/'));
    ASSERT_EQ(statuses, QStringList{QStringLiteral("Done")}) << ctl.driver().runner().Outputs().toStdString();
    EXPECT_TRUE(ctl.TargetFileName.endsWith(extensionOf(e.format)));

    const ConvertTest::Probe p = ConvertTest::probe(ctl.TargetFile);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.format, QString::fromUtf8(e.container));
    if (*e.brand) { // the MP4 family tells its members apart by brand (other outputs carry the source's tags)
        EXPECT_EQ(p.majorBrand, QString::fromUtf8(e.brand));
    }
    EXPECT_EQ(p.audioCodecs, QStringList{QString::fromUtf8(e.audio)});
    if (audioRow) {
        EXPECT_TRUE(p.videoCodecs.isEmpty()) << p.videoCodecs.join(QLatin1Char(',')).toStdString();
    } else {
        EXPECT_EQ(p.videoCodecs, QStringList{QString::fromUtf8(e.video)});
        // Only the 176x144 rows have their frame size checked.
        if (QString::fromUtf8(e.options).contains(QLatin1String("-s 176x144"))) {
            EXPECT_EQ(p.width, 176);
            EXPECT_EQ(p.height, 144);
        }
    }
}

// Each row gets one entry, and audio rows get a second one with fromVideo true. The 34 rows
// therefore give 38 cases, and each audio format is tried from both clips.
std::vector<Conversion> allConversions() {
    std::vector<Conversion> out;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        // For a video row fromVideo is true. For an audio row this first entry is false, meaning
        // the MP3 clip.
        out.push_back({i, *kRows[i].video != 0});
        if (!*kRows[i].video) {
            out.push_back({i, true});
        }
    }
    return out;
}

// A name is the row index plus the format name, with every character that is not a letter or digit
// turned into "_". gtest parameter names may hold only those characters, and the index keeps them
// unique. Row 30 becomes "30_MP3___MPEG_Layer_3_Audio____mp3_".
INSTANTIATE_TEST_SUITE_P(AllPresets, PresetConversion, ::testing::ValuesIn(allConversions()),
                         [](const ::testing::TestParamInfo<Conversion> &param) {
                             std::string name = std::to_string(param.param.row) + "_";
                             for (const char c : std::string(kRows[param.param.row].format)) {
                                 // The cast to unsigned char keeps isalnum's argument in its
                                 // allowed range for bytes above 127.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             // fromVideo is also true for every video row, so the audio-row check
                             // limits the "_fromVideo" suffix to the second audio entry.
                             return param.param.fromVideo && !*kRows[param.param.row].video
                                        ? name + "_fromVideo"
                                        : name;
                         });
