// Telling a manifest's kind from its start, and the addresses a manifest may make the program fetch.
#include "core/detect/StreamManifest.h"
#include "core/detect/StreamSpec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// text is a std::string so that a case can hold an embedded NUL; the Nul case is built with an
// explicit length of 8.
struct KindCase {
    const char *name;
    std::string text;
    std::optional<StreamKind> kind;
};

void PrintTo(const KindCase &c, std::ostream *os) {
    *os << c.name;
}

class ManifestKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ManifestKind, IsToldFromTheStart) {
    const KindCase &c = GetParam();
    // The view is given an explicit size, so an embedded NUL reaches kindOf and no terminator is
    // relied on.
    EXPECT_EQ(StreamManifests::kindOf(QByteArrayView(c.text.data(), qsizetype(c.text.size()))), c.kind);
}

// HLS is expected after a UTF-8 byte order mark and blank CRLF or LF lines. DASH is expected after
// an XML declaration, a comment containing '<' and a DOCTYPE, or with a namespace prefix. The root
// element must be MPD itself: MPDX, an MPD nested in rss, and an MPD inside an unclosed comment
// give nullopt. A list without #EXTM3U, empty text and a leading NUL also give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Texts, ManifestKind,
    ::testing::Values(
        KindCase{"Hls", "#EXTM3U\n#EXT-X-VERSION:3\n", StreamKind::Hls},
        KindCase{"HlsAfterByteOrderMarkAndBlankLines", "\xEF\xBB\xBF\r\n\n#EXTM3U\n", StreamKind::Hls},
        KindCase{"Dash", "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">", StreamKind::Dash},
        KindCase{"DashAfterDeclarationCommentAndDoctype",
                 "<?xml version=\"1.0\"?>\n<!-- made by <a> packager -->\n<!DOCTYPE MPD>\n<MPD>",
                 StreamKind::Dash},
        KindCase{"DashWithAPrefix", "<dash:MPD xmlns:dash=\"urn:mpeg:dash:schema:mpd:2011\">",
                 StreamKind::Dash},
        KindCase{"AnotherXmlDocument", "<?xml version=\"1.0\"?><rss><MPD/></rss>", std::nullopt},
        KindCase{"MpdLookalike", "<MPDX>", std::nullopt},
        KindCase{"Html", "<!DOCTYPE html><html>", std::nullopt},
        KindCase{"PlainM3u", "#EXTINF:-1,Radio\nhttp://radio.test/\n", std::nullopt},
        KindCase{"UnclosedComment", "<!-- <MPD>", std::nullopt}, KindCase{"Empty", "", std::nullopt},
        KindCase{"Nul", std::string("\0#EXTM3U", 8), std::nullopt}),
    [](const ::testing::TestParamInfo<KindCase> &p) { return std::string(p.param.name); });

// A value starting with "error: " selects the failure branch of the test.
struct UrlCase {
    const char *name;
    const char *reference;
    const char *expected; // the URL, or "error: " and the error
};

void PrintTo(const UrlCase &c, std::ostream *os) {
    *os << c.name;
}

class FetchableUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FetchableUrl, IsHttpOrHttpsOnly) {
    const UrlCase &c = GetParam();
    QString error;
    // The base has a directory path and a query. Relative references resolve against /a/b/ and
    // drop the base's ?x=1. The word "segment" is the one used in the error text.
    const QUrl url =
        StreamManifests::resolveFetchable(QUrl(QStringLiteral("https://h.test/a/b/list.m3u8?x=1")),
                                          QString::fromUtf8(c.reference), QStringLiteral("segment"), &error);
    const QString expected = QString::fromUtf8(c.expected);
    // sliced(7) removes the seven characters of "error: ". A failure must return an empty QUrl,
    // and a success must leave the error empty.
    if (expected.startsWith(QLatin1String("error: "))) {
        EXPECT_TRUE(url.isEmpty());
        EXPECT_EQ(error.toStdString(), expected.sliced(7).toStdString());
    } else {
        EXPECT_EQ(url.toString().toStdString(), c.expected);
        EXPECT_TRUE(error.isEmpty());
    }
}

// These cases expect the following: spaces inside a reference stay; surrounding whitespace is
// trimmed; a scheme-relative reference takes https from the base; scheme and host are lowercased
// while the path keeps its case. Non-http schemes and an http URL without a host are "not an http
// or https address". Empty and unparsable text are "not a valid address".
INSTANTIATE_TEST_SUITE_P(
    References, FetchableUrl,
    ::testing::Values(
        UrlCase{"Relative", "seg 1.ts", "https://h.test/a/b/seg 1.ts"},
        UrlCase{"Parent", "../c/seg.ts?t=2", "https://h.test/a/c/seg.ts?t=2"},
        UrlCase{"RootRelative", "/seg.ts", "https://h.test/seg.ts"},
        UrlCase{"SchemeRelative", "//cdn.test/seg.ts", "https://cdn.test/seg.ts"},
        UrlCase{"OtherHostHttp", "HTTP://Cdn.Test/Seg.ts", "http://cdn.test/Seg.ts"},
        UrlCase{"Padded", "  seg.ts \t", "https://h.test/a/b/seg.ts"},
        UrlCase{"LocalFile", "file:///etc/passwd",
                "error: The segment URI \"file:///etc/passwd\" is not an http or https address."},
        UrlCase{"Ftp", "ftp://h.test/seg.ts",
                "error: The segment URI \"ftp://h.test/seg.ts\" is not an http or https address."},
        UrlCase{"HttpWithoutHost", "http:///seg.ts",
                "error: The segment URI \"http:///seg.ts\" is not an http or https address."},
        UrlCase{"Empty", "", "error: The segment URI \"\" is not a valid address."},
        UrlCase{"Invalid", "http://[::1", "error: The segment URI \"http://[::1\" is not a valid address."}),
    [](const ::testing::TestParamInfo<UrlCase> &p) { return std::string(p.param.name); });

// A 5000-character reference must be cut in the error so the message stays under 300 characters
// while still starting with the quoted beginning. "key" replaces "segment" as the word naming the
// reference.
TEST(FetchableUrl, AHostileReferenceIsShortenedInTheError) {
    QString error;
    const QUrl url = StreamManifests::resolveFetchable(
        QUrl(QStringLiteral("https://h.test/")),
        QStringLiteral("gopher://") + QString(5000, QLatin1Char('a')), QStringLiteral("key"), &error);
    EXPECT_TRUE(url.isEmpty());
    EXPECT_LT(error.size(), 300);
    EXPECT_TRUE(error.startsWith(QLatin1String("The key URI \"gopher://aaa"))) << error.toStdString();
}

} // namespace

namespace {

// What a job keeps of a stream comes back as it was; anything else is refused.
TEST(StreamSpecText, KeepsTheChoiceAndRefusesWhatIsNotOne) {
    StreamSpec spec;
    spec.kind = StreamKind::Dash;
    spec.manifest = QUrl(QStringLiteral("https://cdn.quillo.test/a/b.mpd?t=1&x=%20"));
    spec.durationSeconds = 240.5;
    spec.qualities = {
        {QStringLiteral("1280x720, 2.4 Mbit/s"), QStringLiteral("v720"), QStringLiteral("a128"), false,
         72000000},
        {QStringLiteral("Audio only, 128 kbit/s"), QStringLiteral("a128"), QString(), true, 3840000}};
    // choose(1) takes the second quality, which sets audioOnly and makes estimatedBytes return
    // that quality's 3840000. Index 2 is past the end, so choose fails.
    ASSERT_TRUE(spec.choose(1));
    EXPECT_TRUE(spec.audioOnly);
    EXPECT_EQ(spec.estimatedBytes(), 3840000);
    EXPECT_FALSE(spec.choose(2));
    // The text round trip keeps the chosen fields but not the qualities list, so the result is
    // compared with a copy whose qualities are cleared.
    const auto back = StreamSpec::fromText(spec.toText());
    ASSERT_TRUE(back);
    StreamSpec kept = spec;
    kept.qualities.clear();
    EXPECT_EQ(*back, kept);

    // fromText must refuse each of these: empty text, broken JSON, a non-object, an unknown kind,
    // a manifest that is not http or https, and a negative duration.
    for (const char *bad : {"", "{", "[]", R"({"kind":"rtmp","manifest":"http://a/b"})",
                            R"({"kind":"hls","manifest":"file:///etc/passwd"})",
                            R"({"kind":"hls","manifest":"http://a/b","duration":-1})"}) {
        EXPECT_FALSE(StreamSpec::fromText(QString::fromUtf8(bad))) << bad;
    }
}

} // namespace
