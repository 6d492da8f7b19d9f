// Which variants are offered, in what order, which two are fetched together, and the size guess.
#include "core/detect/StreamChoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// One variant row of a case. The fields after kind have defaults, so a row names only as many as
// it needs, in this order. For example, {"uhd", kVideo, 3840, 2160, 15000000, "hvc1", "", "",
// false, true} leaves isDefault false and sets drm to true.
struct V {
    const char *id;
    MediaKind kind;
    int width = 0;
    int height = 0;
    std::int64_t bandwidth = 0;
    const char *codecs = "";
    const char *audioGroup = ""; // HLS variant: its AUDIO group
    const char *groupId = "";    // HLS rendition: its GROUP-ID
    bool isDefault = false;
    bool drm = false;
    const char *url = "";
};

constexpr MediaKind kVideo = MediaKind::Video;
constexpr MediaKind kAudio = MediaKind::Audio;

// offered is the expected ids joined by commas, and the empty string when nothing may be offered.
// pair is two ids around '+', with "-" for a side left empty, so "-+-" means neither side.
struct Case {
    const char *name;
    StreamKind kind;
    std::vector<V> variants;
    const char *offered; // ids, best first
    const char *pair;    // "<video id>+<audio id>", "-" for none
};

// GoogleTest finds this by argument lookup and prints only the case name when a test fails.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Each variant keeps its row's position, so an index returned by StreamChoice can be mapped
// straight back to the id the table uses.
StreamManifest manifestOf(const Case &c) {
    StreamManifest m;
    m.kind = c.kind;
    for (const V &v : c.variants) {
        StreamVariant variant;
        variant.id = QString::fromLatin1(v.id);
        variant.kind = v.kind;
        variant.width = v.width;
        variant.height = v.height;
        variant.bandwidth = v.bandwidth;
        variant.codecs = QString::fromLatin1(v.codecs);
        variant.audioGroup = QString::fromLatin1(v.audioGroup);
        variant.groupId = QString::fromLatin1(v.groupId);
        // Only rows with a GROUP-ID, which are HLS renditions, get a name. Every other row keeps
        // an empty one.
        variant.name = variant.groupId.isEmpty() ? QString() : variant.id;
        variant.isDefault = v.isDefault;
        variant.drm = v.drm;
        variant.url = QUrl(QString::fromLatin1(v.url));
        m.variants.append(variant);
    }
    return m;
}

class StreamChoiceTable : public ::testing::TestWithParam<Case> {};

TEST_P(StreamChoiceTable, OffersAndPairs) {
    const Case &c = GetParam();
    const StreamManifest m = manifestOf(c);
    QStringList ids;
    // offered() returns indices into m.variants, best first. They are turned into ids so one
    // string comparison checks both membership and order.
    for (const qsizetype i : StreamChoice::offered(m)) {
        ids << m.variants[i].id;
    }
    EXPECT_EQ(ids.join(QLatin1Char(',')).toStdString(), c.offered);
    const StreamChoice::Pair pair = StreamChoice::bestPair(m);
    // A negative index from bestPair means that side is empty, and it is written as "-".
    const auto idOf = [&](qsizetype i) { return i < 0 ? QStringLiteral("-") : m.variants[i].id; };
    EXPECT_EQ((idOf(pair.video) + QLatin1Char('+') + idOf(pair.audio)).toStdString(), c.pair);
}

// In the first case, hd-hi, hd and portrait share a pixel count and are ordered by bandwidth.
// Unsized video follows every sized one despite its high bandwidth, and audio comes last. Other
// cases expect these results: DRM rows and repeats are not offered. A video whose codecs include
// audio gets no audio partner. HLS pairs the default rendition of the video's AUDIO group, or the
// group's first rendition. A rendition with the same URL as an audio-only variant is offered once
// but still paired.
INSTANTIATE_TEST_SUITE_P(
    Manifests, StreamChoiceTable,
    ::testing::Values(
        Case{"VideoBySizeThenBandwidthAudioLast",
             StreamKind::Hls,
             {{"sd", kVideo, 640, 360, 800000},
              {"hd", kVideo, 1280, 720, 2500000},
              {"hd-hi", kVideo, 1280, 720, 3000000},
              {"aud-lo", kAudio, 0, 0, 64000},
              {"unsized", kVideo, 0, 0, 9000000},
              {"aud-hi", kAudio, 0, 0, 128000},
              {"portrait", kVideo, 720, 1280, 2000000}},
             "hd-hi,hd,portrait,sd,unsized,aud-hi,aud-lo",
             "hd-hi+-"},
        Case{"DrmAndRepeatsAreLeftOut",
             StreamKind::Dash,
             {{"uhd", kVideo, 3840, 2160, 15000000, "hvc1", "", "", false, true},
              {"hd", kVideo, 1280, 720, 2500000, "avc1.64001f"},
              {"hd-again", kVideo, 1280, 720, 2500000, "avc1.64001f"},
              {"aac", kAudio, 0, 0, 128000, "mp4a.40.2"},
              {"ac3", kAudio, 0, 0, 384000, "ac-3", "", "", false, true}},
             "hd,aac",
             "hd+aac"},
        Case{"DashVideoWithItsOwnSoundNeedsNoAudio",
             StreamKind::Dash,
             {{"muxed", kVideo, 640, 360, 900000, "avc1.4d401e,mp4a.40.2"},
              {"aac", kAudio, 0, 0, 128000, "mp4a.40.2"}},
             "muxed,aac",
             "muxed+-"},
        Case{"HlsTakesTheDefaultRenditionOfTheVideosGroup",
             StreamKind::Hls,
             {{"en", kAudio, 0, 0, 0, "", "", "aac", false, false, "https://h.test/en.m3u8"},
              {"de", kAudio, 0, 0, 0, "", "", "aac", true, false, "https://h.test/de.m3u8"},
              {"other", kAudio, 0, 0, 0, "", "", "ac3", true, false, "https://h.test/other.m3u8"},
              {"hd", kVideo, 1280, 720, 2500000, "avc1,mp4a.40.2", "aac", "", false, false,
               "https://h.test/hd.m3u8"}},
             "hd,de,other,en",
             "hd+de"},
        Case{"HlsTakesTheFirstRenditionWithoutADefault",
             StreamKind::Hls,
             {{"hd", kVideo, 1280, 720, 2500000, "", "aac"},
              {"en", kAudio, 0, 0, 0, "", "", "aac", false, false, "https://h.test/en.m3u8"},
              {"fr", kAudio, 0, 0, 0, "", "", "aac", false, false, "https://h.test/fr.m3u8"}},
             "hd,en,fr",
             "hd+en"},
        Case{"HlsAudioOnlyVariantAndARenditionOfTheSamePlaylistAreOneOffer",
             StreamKind::Hls,
             {{"rendition", kAudio, 0, 0, 0, "", "", "aud", true, false, "https://h.test/a.m3u8"},
              {"v", kVideo, 320, 240, 500000, "avc1,mp4a.40.2", "aud", "", false, false,
               "https://h.test/v.m3u8"},
              {"audio-only", kAudio, 0, 0, 70000, "mp4a.40.2", "aud", "", false, false,
               "https://h.test/a.m3u8"}},
             "v,audio-only",
             "v+rendition"},
        Case{"AudioOnlyStream",
             StreamKind::Dash,
             {{"lo", kAudio, 0, 0, 64000}, {"hi", kAudio, 0, 0, 256000}},
             "hi,lo",
             "-+hi"},
        Case{"NothingToOffer",
             StreamKind::Hls,
             {{"locked", kVideo, 1280, 720, 1, "", "", "", false, true}},
             "",
             "-+-"}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// seconds is a double so that a NaN duration can be passed.
struct SizeCase {
    const char *name;
    std::int64_t bandwidth;
    std::int64_t averageBandwidth;
    double seconds;
    std::int64_t bytes;
};

class EstimatedBytes : public ::testing::TestWithParam<SizeCase> {};

// The expected bytes are bits per second times seconds over 8, using averageBandwidth when it is
// nonzero. For example, 8000000 × 10 / 8 = 10000000, with an average of 4000000 giving 5000000,
// and 800 × 0.5 / 8 = 50. A zero bandwidth or a zero or NaN duration gives 0. A product beyond the
// int64 range gives the listed finite value instead of wrapping.
TEST_P(EstimatedBytes, IsBandwidthTimesDuration) {
    StreamVariant v;
    v.bandwidth = GetParam().bandwidth;
    v.averageBandwidth = GetParam().averageBandwidth;
    EXPECT_EQ(StreamChoice::estimatedBytes(v, GetParam().seconds), GetParam().bytes);
}

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Sizes, EstimatedBytes,
    ::testing::Values(SizeCase{"Peak", 8000000, 0, 10, 10000000},
                      SizeCase{"AverageWhereGiven", 8000000, 4000000, 10, 5000000},
                      SizeCase{"FractionOfASecond", 800, 0, 0.5, 50}, SizeCase{"NoBandwidth", 0, 0, 10, 0},
                      SizeCase{"NoDuration", 1000, 0, 0, 0}, SizeCase{"NotANumber", 1000, 0, std::nan(""), 0},
                      SizeCase{"Saturates", kLargest, 0, 1e9, 9200000000000000000}),
    [](const ::testing::TestParamInfo<SizeCase> &p) { return std::string(p.param.name); });

// The pair estimate uses the manifest's durationSeconds. 2000000 × 60 / 8 = 15000000 and 128000 ×
// 60 / 8 = 960000, and a -1 side adds nothing. With both parts saturated, the sum is expected to
// stop at kLargest.
TEST(EstimatedBytes, OfAPairIsTheSumOverTheManifestsDuration) {
    StreamManifest m;
    m.durationSeconds = 60;
    m.variants.resize(2);
    m.variants[0].bandwidth = 2000000;
    m.variants[1].bandwidth = 128000;
    EXPECT_EQ(StreamChoice::estimatedBytes(m, {0, 1}), 15000000 + 960000);
    EXPECT_EQ(StreamChoice::estimatedBytes(m, {0, -1}), 15000000);
    EXPECT_EQ(StreamChoice::estimatedBytes(m, {-1, -1}), 0);
    m.variants[0].bandwidth = kLargest;
    m.variants[1].bandwidth = kLargest;
    m.durationSeconds = 1e9;
    EXPECT_EQ(StreamChoice::estimatedBytes(m, {0, 1}), kLargest);
}

} // namespace
