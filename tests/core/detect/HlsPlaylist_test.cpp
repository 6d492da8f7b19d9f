// HLS playlists, master and media, read into the stream model: a table of small playlists in
// the shapes servers write, each with what the model must say, or the error it must give.
#include "ManifestText.h"
#include "core/detect/HlsPlaylist.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const QUrl kBase(QStringLiteral("https://h.test/v/x.m3u8"));

// One table row: a test name, the playlist bytes and what the parse must yield.
struct Case {
    const char *name;
    // A std::string rather than a C string, so a playlist may hold NUL bytes; the BinaryBytes case
    // builds one with an explicit length for that reason.
    std::string playlist;
    const char *expected; // the description, or "error: " and a piece of the error
};

// Lets gtest name the case in failure output instead of printing its fields as raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Stateless value-parameterised fixture; each Case runs as its own test.
class HlsPlaylistTable : public ::testing::TestWithParam<Case> {};

TEST_P(HlsPlaylistTable, ReadsAsExpected) {
    const Case &c = GetParam();
    // The view is built with the string's size, so embedded NUL bytes reach the parser instead of
    // cutting the text short.
    const ManifestResult result =
        HlsPlaylist::parse(QByteArrayView(c.playlist.data(), qsizetype(c.playlist.size())), kBase);
    const QString expected = QString::fromUtf8(c.expected);
    // An expectation starting with "error: " means the parse must fail; anything else is the exact
    // ManifestText::describe output.
    if (expected.startsWith(QLatin1String("error: "))) {
        // If the parse unexpectedly succeeds, the message shows what was read.
        EXPECT_FALSE(result.ok()) << ManifestText::describe(result.manifest).toStdString();
        // sliced(7) drops the seven characters of "error: ". The rest only has to occur somewhere
        // in the message, so a case can give just its distinctive part.
        EXPECT_TRUE(result.error.contains(expected.sliced(7))) << result.error.toStdString();
        // A failed parse must return no variants and no segments, leaving nothing partial to act
        // on.
        EXPECT_TRUE(result.manifest.variants.isEmpty() && result.manifest.segments.isEmpty());
    } else {
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(ManifestText::describe(result.manifest).toStdString(), expected.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, HlsPlaylistTable,
    ::testing::Values(
        Case{"Vod",
             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:5\n"
             "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:5.005,first\na.ts\n# a comment\n#EXTINF:4.5,\n"
             "../b/b.ts?token=1\n\n#EXTINF:6,\nhttps://other.test/c.ts\n#EXT-X-ENDLIST\n",
             "HLS media live=0 type=VOD target=6 sequence=5 duration=15.505 drm=0\n"
             "#5 https://h.test/v/a.ts 5.005s\n"
             "#6 https://h.test/b/b.ts?token=1 4.5s\n"
             "#7 https://other.test/c.ts 6s"},
        Case{
            "LiveWithByteOrderMarkAndCrLf",
            "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-MEDIA-SEQUENCE:1000\r\n#EXTINF:2.0,\r\n"
            "s1000.ts\r\n#EXTINF:2.0,\r\ns1001.ts\r\n",
            "HLS media live=1 type=- target=2 sequence=1000 duration=4 drm=0\n"
            "#1000 https://h.test/v/s1000.ts 2s\n"
            "#1001 https://h.test/v/s1001.ts 2s"},
        Case{"EventStillGrowing",
             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:4,\ne0.ts\n",
             "HLS media live=1 type=EVENT target=4 sequence=0 duration=4 drm=0\n"
             "#0 https://h.test/v/e0.ts 4s"},
        Case{"EmptyLivePlaylist", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n",
             "HLS media live=1 type=- target=4 sequence=0 duration=0 drm=0"},
        Case{"ByteRangesContinueThePreviousRangeOfTheSameFile",
             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"700@0\"\n"
             "#EXTINF:4,\n#EXT-X-BYTERANGE:1000@700\nmain.mp4\n#EXTINF:4,\n#EXT-X-BYTERANGE:1200\nmain.mp4\n"
             "#EXTINF:4,\n#EXT-X-BYTERANGE:800\nmain.mp4\n#EXT-X-MAP:URI=\"other-init.mp4\"\n#EXTINF:2,\n"
             "other.mp4\n#EXT-X-ENDLIST\n",
             "HLS media live=0 type=- target=4 sequence=0 duration=14 drm=0\n"
             "#0 https://h.test/v/main.mp4@700+1000 4s init=https://h.test/v/main.mp4@0+700\n"
             "#1 https://h.test/v/main.mp4@1700+1200 4s init=https://h.test/v/main.mp4@0+700\n"
             "#2 https://h.test/v/main.mp4@2900+800 4s init=https://h.test/v/main.mp4@0+700\n"
             "#3 https://h.test/v/other.mp4 2s init=https://h.test/v/other-init.mp4"},
        Case{"KeysWithAndWithoutIv",
             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:255\n"
             "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.bin\"\n#EXTINF:4,\ns1.ts\n#EXTINF:4,\ns2.ts\n"
             "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.test/k2\",IV=0x0123456789abcdef0123456789ABCDEF\n"
             "#EXTINF:4,\ns3.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k3.bin\",IV=0X1F\n#EXTINF:4,\ns4.ts\n"
             "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\ns5.ts\n#EXT-X-ENDLIST\n",
             "HLS media live=0 type=- target=4 sequence=255 duration=20 drm=0\n"
             "#255 https://h.test/v/s1.ts 4s AES-128 key=https://h.test/v/k1.bin "
             "iv=000000000000000000000000000000ff\n"
             "#256 https://h.test/v/s2.ts 4s AES-128 key=https://h.test/v/k1.bin "
             "iv=00000000000000000000000000000100\n"
             "#257 https://h.test/v/s3.ts 4s AES-128 key=https://keys.test/k2 "
             "iv=0123456789abcdef0123456789abcdef\n"
             "#258 https://h.test/v/s4.ts 4s AES-128 key=https://h.test/v/k3.bin "
             "iv=0000000000000000000000000000001f\n"
             "#259 https://h.test/v/s5.ts 4s"},
        Case{"AnEncryptedInitSection",
             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x2a\n"
             "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\ns1.m4s\n#EXT-X-ENDLIST\n",
             "HLS media live=0 type=- target=4 sequence=0 duration=4 drm=0\n"
             "#0 https://h.test/v/s1.m4s 4s init=https://h.test/v/init.mp4 (AES-128 "
             "iv=0000000000000000000000000000002a)"},
        Case{"SampleAesIsUnsupportedEncryption",
             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.bin\"\n#EXTINF:4,\ns1."
             "ts\n"
             "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
             "#EXTINF:4,\ns2.ts\n#EXT-X-ENDLIST\n",
             "HLS media live=0 type=- target=4 sequence=0 duration=8 drm=1\n"
             "#0 https://h.test/v/s1.ts 4s SAMPLE-AES\n"
             "#1 https://h.test/v/s2.ts 4s SAMPLE-AES (com.apple.streamingkeydelivery)"},
        Case{"APlainKeyBesideADrmKeyIsTheOneUsed",
             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x1\n"
             "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
             "#EXTINF:4,\ns1.ts\n#EXT-X-ENDLIST\n",
             "HLS media live=0 type=- target=4 sequence=0 duration=4 drm=0\n"
             "#0 https://h.test/v/s1.ts 4s AES-128 key=https://h.test/v/k.bin "
             "iv=00000000000000000000000000000001"},
        Case{"Discontinuities",
             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:3,\nad.ts\n"
             "#EXT-X-DISCONTINUITY\n#EXTINF:4,\nb.ts\n#EXTINF:4,\nc.ts\n#EXT-X-ENDLIST\n",
             "HLS media live=0 type=- target=4 sequence=0 duration=15 drm=0\n"
             "#0 https://h.test/v/a.ts 4s\n"
             "#1 https://h.test/v/ad.ts 3s disc\n"
             "#2 https://h.test/v/b.ts 4s disc\n"
             "#3 https://h.test/v/c.ts 4s"},
        Case{"MasterWithRenditionsAndAnAudioOnlyVariant",
             "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
             "AUTOSELECT=YES,"
             "URI=\"audio/en.m3u8\"\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Deutsch, "
             "Stereo\",LANGUAGE=\"de\",URI=\"audio/de.m3u8\"\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"muxed\",NAME=\"Main\",DEFAULT=YES\n"
             "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",URI=\"subs/en.m3u8\"\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=2500000,AVERAGE-BANDWIDTH=2000000,RESOLUTION=1280x720,"
             "CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aac\",FRAME-RATE=29.970\nhd/index.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO="
             "\"muxed\"\n"
             "\nsd/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\naudio-only.m3u8\n"
             "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=100000,URI=\"iframes.m3u8\"\n",
             "HLS master drm=0\n"
             "audio \"audio/en.m3u8\" group=aac name=English lang=en default https://h.test/v/audio/en.m3u8\n"
             "audio \"audio/de.m3u8\" group=aac name=Deutsch, Stereo lang=de https://h.test/v/audio/de.m3u8\n"
             "video \"hd/index.m3u8\" 1280x720 bw=2500000 avg=2000000 codecs=avc1.64001f,mp4a.40.2 audio=aac "
             "https://h.test/v/hd/index.m3u8\n"
             "video \"sd/index.m3u8\" 640x360 bw=800000 codecs=avc1.4d401e,mp4a.40.2 audio=muxed "
             "https://h.test/v/sd/index.m3u8\n"
             "audio \"audio-only.m3u8\" bw=64000 codecs=mp4a.40.5 https://h.test/v/audio-only.m3u8"},
        Case{"MasterWithADrmSessionKey",
             "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://"
             "k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=1000\nv.m3u8\n",
             "HLS master drm=1\nvideo \"v.m3u8\" bw=1000 https://h.test/v/v.m3u8"},

        Case{"HtmlPage", "<html><body>Not found</body></html>", "error: Not an HLS playlist"},
        Case{"EmptyText", "", "error: Not an HLS playlist"},
        Case{"BinaryBytes", std::string("\x00\xff\xfe#EXTM3U\n", 8), "error: Not an HLS playlist"},
        Case{"SegmentWithoutExtinf", "#EXTM3U\n#EXT-X-TARGETDURATION:4\na.ts\n",
             "error: HLS playlist, line 3: a segment URI without #EXTINF before it."},
        Case{"RangeWithoutOffsetAtTheStart", "#EXTM3U\n#EXTINF:4,\n#EXT-X-BYTERANGE:100\na.ts\n",
             "error: line 4: #EXT-X-BYTERANGE without an offset does not follow a range of the same "
             "resource."},
        Case{"RangeWithoutOffsetAfterAnotherFile",
             "#EXTM3U\n#EXTINF:4,\n#EXT-X-BYTERANGE:100@0\na.ts\n#EXTINF:4,\n#EXT-X-BYTERANGE:100\nb.ts\n",
             "error: line 7: #EXT-X-BYTERANGE without an offset does not follow"},
        Case{"RangePastTheLargestOffset",
             "#EXTM3U\n#EXTINF:4,\n#EXT-X-BYTERANGE:10@18446744073709551610\na.ts\n",
             "error: line 4: #EXT-X-BYTERANGE reaches past the largest file offset."},
        Case{"LocalFileSegment", "#EXTM3U\n#EXTINF:4,\nfile:///etc/passwd\n",
             "error: line 3: The segment URI \"file:///etc/passwd\" is not an http or https address."},
        Case{"FtpKey", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"ftp://k.test/k\"\n#EXTINF:4,\na.ts\n",
             "error: line 2: The key URI \"ftp://k.test/k\" is not an http or https address."},
        Case{
            "InlineDataKey",
            "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64,AAAAAAAAAAAAAAAAAAAAAA==\"\n",
            "error: The key URI \"data:text/plain;base64,AAAAAAAAAAAAAAAAAAAAAA==\" is not an http or https"},
        Case{"LocalInitSection", "#EXTM3U\n#EXT-X-MAP:URI=\"file:///init.mp4\"\n",
             "error: The initialization section URI \"file:///init.mp4\" is not an http or https address."},
        Case{"ScriptVariant", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\njavascript:alert(1)\n",
             "error: line 3: The variant playlist URI \"javascript:alert(1)\" is not an http or https "
             "address."},
        Case{"EncryptedInitSectionWithoutIv",
             "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\n",
             "error: line 3: #EXT-X-MAP under an AES-128 key without an IV."},
        Case{"AesKeyWithoutUri", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n",
             "error: line 2: an AES-128 #EXT-X-KEY without a URI."},
        Case{"IvNotHex", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n",
             "error: line 2: the IV is not a hexadecimal number of up to 128 bits."},
        Case{"IvTooLong",
             "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x100000000000000000000000000000000\n",
             "error: the IV is not a hexadecimal number"},
        Case{"UnclosedQuote", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\n",
             "error: line 2: cannot read the attributes of #EXT-X-KEY."},
        Case{"NegativeDuration", "#EXTM3U\n#EXTINF:-1,\na.ts\n",
             "error: line 2: cannot read the duration of #EXTINF"},
        Case{"DurationWithAnExponent", "#EXTM3U\n#EXTINF:1e400,\na.ts\n", "error: cannot read the duration"},
        Case{"DurationOfCenturies", "#EXTM3U\n#EXTINF:99999999999,\na.ts\n",
             "error: cannot read the duration"},
        Case{"SequencePastTheLargestNumber", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551616\n",
             "error: line 2: cannot read #EXT-X-MEDIA-SEQUENCE."},
        Case{"SequenceNumbersOverflow",
             "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n#EXTINF:4,\na.ts\n#EXTINF:4,\nb.ts\n",
             "error: line 6: the segments' sequence numbers pass 2^64 - 1."},
        Case{"UnknownPlaylistType", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:LIVE\n",
             "error: line 2: #EXT-X-PLAYLIST-TYPE is neither VOD nor EVENT."},
        Case{"MasterAndMediaMixed", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:4,\na.ts\n",
             "error: The HLS playlist mixes master playlist tags"},
        Case{"VariantWithoutUri", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",
             "error: line 2: #EXT-X-STREAM-INF without a URI after it."},
        Case{"VariantFollowedByAnother",
             "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\nv.m3u8\n",
             "error: line 2: #EXT-X-STREAM-INF without a URI after it."}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// A playlist of n one-second segments, each line pair the same.
std::string playlistOf(int n) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < n; ++i) {
        // Every segment reuses the name s.ts; the cap test shows that duplicate URIs still count
        // as separate segments.
        text += "#EXTINF:1,\ns.ts\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

// Checks the cap from both sides: exactly kMaxSegments segments are accepted whole, and one more
// is refused.
TEST(HlsPlaylist, TakesUpToTheSegmentCapAndRefusesOneMore) {
    const std::string atCap = playlistOf(int(StreamLimits::kMaxSegments));
    const ManifestResult taken =
        HlsPlaylist::parse(QByteArrayView(atCap.data(), qsizetype(atCap.size())), kBase);
    ASSERT_TRUE(taken.ok()) << taken.error.toStdString();
    EXPECT_EQ(taken.manifest.segments.size(), StreamLimits::kMaxSegments);
    // Each segment lasts 1 s, so the total must equal the count exactly; sums of whole numbers at
    // this size are exact in a double.
    EXPECT_EQ(taken.manifest.durationSeconds, double(StreamLimits::kMaxSegments));

    const std::string past = playlistOf(int(StreamLimits::kMaxSegments) + 1);
    const ManifestResult refused =
        HlsPlaylist::parse(QByteArrayView(past.data(), qsizetype(past.size())), kBase);
    EXPECT_EQ(refused.error.toStdString(),
              "HLS playlist, line 200004: more than 100000 segments; the playlist is "
              "not downloaded.");
    // The segments read before the cap was passed are dropped too.
    EXPECT_TRUE(refused.manifest.segments.isEmpty());
}

TEST(HlsPlaylist, RefusesATextLargerThanTheCapUnread) {
    QByteArray text("#EXTM3U\n");
    // The 8 header bytes plus kMaxManifestBytes of filler put the text 8 bytes over the cap.
    text.append(QByteArray(StreamLimits::kMaxManifestBytes, '#'));
    const ManifestResult result = HlsPlaylist::parse(text, kBase);
    // The size error carries no line number, unlike the parse errors in the table.
    EXPECT_EQ(result.error.toStdString(), "The HLS playlist is larger than 32 MiB.");
}

// A media playlist with no master around it is reported as a single variant whose URL is the
// playlist's own; FfmpegOutput relies on this when it loops over variants only for master
// playlists.
TEST(HlsPlaylist, AMediaPlaylistStandsForItselfAsItsOneVariant) {
    const ManifestResult result = HlsPlaylist::parse("#EXTM3U\n#EXTINF:4,\na.ts\n", kBase);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.manifest.variants.size(), 1);
    EXPECT_EQ(result.manifest.variants[0].url, kBase);
    EXPECT_FALSE(result.manifest.masterPlaylist);
}

} // namespace
