// DASH MPDs read into the stream model, and one representation's segments written out: a table of
// small MPDs in the shapes packagers write, each with what the model must say or the error.
#include "ManifestText.h"
#include "core/detect/DashManifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const QUrl kBase(QStringLiteral("https://h.test/d/x.mpd"));

// One table row holds an MPD text, which representation to expand, a clock and the expected text.
// All of it is compared as text produced by ManifestText::describe.
struct Case {
    const char *name;
    std::string mpd;
    // Index into manifest().variants, in the order describe() lists them. With -1, segments() is
    // not called and only the description is checked.
    int variant;          // whose segments are written out; -1: none
    // Read with Qt::ISODate and passed to segments(). In LiveTimelineRepeatsUpToTheEdge the clock
    // is 25 s after availabilityStartTime, so of the open-ended 10 s runs only those starting at 0
    // and 10 are listed; the run starting at 20 would end at 30 s, past the clock.
    const char *now;      // the clock for a live MPD
    // Lines are joined with \n exactly as describe() writes them. When the text holds "error: ",
    // everything before it must match the start of the output exactly, and the rest need only
    // appear somewhere in the output, so a long message can be checked by a fragment.
    const char *expected; // the description, then the segments; an error as "error: " and a piece of it
};

// GoogleTest calls this overload to print a parameter in failure output. Printing only the row
// name keeps a failing case readable instead of showing the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Wraps the attributes and body in an XML declaration and an <MPD> root in the DASH 2011
// namespace. The error rows pass "" for attributes, which gives a root with no @type at all.
std::string mpd(const std::string &attributes, const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " +
           attributes + ">\n" + body + "\n</MPD>\n";
}

// Parameterised over the Case table below. Each row becomes one test, named by Case::name through
// the name generator that closes the instantiation.
class DashManifestTable : public ::testing::TestWithParam<Case> {};

// Parses the row's MPD and renders the manifest as text, plus one representation's segments when
// asked. It then compares that text with the row's expectation.
TEST_P(DashManifestTable, ReadsAsExpected) {
    const Case &c = GetParam();
    // The std::string's bytes are viewed rather than converted, so the parser sees the text byte
    // for byte as written.
    const DashManifest dash =
        DashManifest::parse(QByteArrayView(c.mpd.data(), qsizetype(c.mpd.size())), kBase);
    QString actual;
    // Parse-error rows include BrokenXml and an MPD whose nested entities would multiply a short
    // string 28 × 28 × 28 times. Both must come back as "cannot be read" rather than as a model.
    if (!dash.ok()) {
        // A parse failure becomes "error: " plus the message. So the expectation of a parse-error
        // row has an empty head, and the output must begin with "error: ".
        actual = QStringLiteral("error: ") + dash.error();
        // A failed parse must leave no partial model behind: no variants may be reachable from a
        // manifest that did not read.
        EXPECT_TRUE(dash.manifest().variants.isEmpty());
    } else {
        // The header gives the live flag, total duration and DRM flag, then one line per variant.
        // set= counts every AdaptationSet, kept or not: in
        // SubtitlesThumbnailsAndTextTracksAreNotVariants the text, image and stpp sets are
        // skipped, yet ec-3 is still set=3.
        actual = ManifestText::describe(dash.manifest());
        // Segment output or a segment error is appended after the description. That is why rows
        // such as UnknownTemplateIdentifier expect the full description followed by an error line.
        if (c.variant >= 0) {
            // For LiveTemplateWithinTheTimeShiftWindow the clock is 60 s in. With 4 s segments
            // numbered from 1, segment n spans (n-1)*4 to n*4 s, so #15 ends at the 60 s edge. #13
            // (48–52 s) is the oldest that still reaches into the 10 s time-shift window.
            const QDateTime now = QDateTime::fromString(QString::fromLatin1(c.now), Qt::ISODate);
            // In the first row, duration 4000 at timescale 1000 is 4 s and the presentation lasts
            // 10 s. That gives three segments numbered from startNumber 3 (#3, #4, #5), with the
            // last cut to 10 − 8 = 2 s; $Number%05d$ pads 3 to 00003.
            const SegmentsResult segments = dash.segments(c.variant, now);
            // A failed SegmentsResult carries its message in .error instead of going through
            // describe(). AHugeRepeatCount shows why both paths matter: the same
            // r=9223372036854775807 run yields three segments under a 3 s presentation, but with
            // no duration it hits the 100000-segment cap.
            actual += QLatin1Char('\n') + (segments.ok() ? ManifestText::describe(segments.segments)
                                                         : QStringLiteral("error: ") + segments.error);
        }
    }
    // The expectation is split only when it names an error. Otherwise the comparison is exact, so
    // an extra space or line in describe() output fails the row.
    const QString expected = QString::fromUtf8(c.expected);
    if (expected.contains(QLatin1String("error: "))) {
        // section() with field 0 gives the text before the first "error: ", and field 1 onward
        // gives the rest. For AHugeRepeatCount the head is the two description lines with their
        // trailing \n; for PlainText the head is empty and the piece is "Not a DASH manifest:".
        const QString head = expected.section(QLatin1String("error: "), 0, 0);
        const QString error = expected.section(QLatin1String("error: "), 1);
        // The streamed actual text appears only on failure. It shows the whole output, since only
        // a fragment was compared.
        EXPECT_TRUE(actual.startsWith(head + QLatin1String("error: ")) && actual.contains(error))
            << actual.toStdString();
    } else {
        // Compared as std::string so that GoogleTest prints both sides readably on a mismatch.
        EXPECT_EQ(actual.toStdString(), expected.toStdString());
    }
}

// Clock text passed by every row that is not dynamic.
const char *const kNone = "";

// Rows cover template, timeline, list and base addressing, inheritance, DRM, kind filtering,
// multi-period continuity and live windows, then refusals. In
// PeriodsContinueByIdElseByClosestBandwidth the ad period has no "main", so the closest bandwidth
// continues it: ad-hi differs from 1000000 by 200000 and ad-lo by 700000. Each new period's first
// segment is marked disc, and each period keeps its own numbering. In SegmentListWithRanges,
// mediaRange "100-1099" becomes @100+1000, an offset plus a length.
INSTANTIATE_TEST_SUITE_P(
    Mpds, DashManifestTable,
    ::testing::Values(
        Case{"NumberTemplateWithPaddingAndBaseUrlsAtEveryLevel",
             mpd("type=\"static\" mediaPresentationDuration=\"PT10S\"",
                 "<BaseURL>https://cdn.test/root/</BaseURL><Period><BaseURL>p1/</BaseURL>"
                 "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.64001f\"><BaseURL>video/</BaseURL>"
                 "<SegmentTemplate timescale=\"1000\" duration=\"4000\" startNumber=\"3\" "
                 "initialization=\"$RepresentationID$/init.mp4\" "
                 "media=\"$RepresentationID$/$Number%05d$-$Bandwidth$.m4s\"/>"
                 "<Representation id=\"hd\" bandwidth=\"3000000\" width=\"1920\" "
                 "height=\"1080\"><BaseURL>r/</BaseURL>"
                 "</Representation><Representation id=\"sd\" bandwidth=\"1000000\" width=\"960\" "
                 "height=\"540\"/>"
                 "</AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=10 drm=0\n"
             "video \"hd\" set=0 1920x1080 bw=3000000 codecs=avc1.64001f mime=video/mp4 "
             "https://cdn.test/root/p1/video/r/\n"
             "video \"sd\" set=0 960x540 bw=1000000 codecs=avc1.64001f mime=video/mp4 "
             "https://cdn.test/root/p1/video/\n"
             "#3 https://cdn.test/root/p1/video/r/hd/00003-3000000.m4s 4s "
             "init=https://cdn.test/root/p1/video/r/hd/init.mp4\n"
             "#4 https://cdn.test/root/p1/video/r/hd/00004-3000000.m4s 4s "
             "init=https://cdn.test/root/p1/video/r/hd/init.mp4\n"
             "#5 https://cdn.test/root/p1/video/r/hd/00005-3000000.m4s 2s "
             "init=https://cdn.test/root/p1/video/r/hd/init.mp4"},
        Case{"TimelineWithRepeatsAndTime",
             mpd("type=\"static\" mediaPresentationDuration=\"PT8S\"",
                 "<Period><AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" codecs=\"mp4a.40.2\">"
                 "<SegmentTemplate timescale=\"48000\" media=\"a/$Time$.m4s\" initialization=\"a/init.m4s\">"
                 "<SegmentTimeline><S t=\"0\" d=\"96000\" r=\"2\"/><S "
                 "d=\"48000\"/></SegmentTimeline></SegmentTemplate>"
                 "<Representation id=\"aud\" bandwidth=\"128000\"/></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=8 drm=0\n"
             "audio \"aud\" set=0 bw=128000 codecs=mp4a.40.2 mime=audio/mp4\n"
             "#1 https://h.test/d/a/0.m4s 2s init=https://h.test/d/a/init.m4s\n"
             "#2 https://h.test/d/a/96000.m4s 2s init=https://h.test/d/a/init.m4s\n"
             "#3 https://h.test/d/a/192000.m4s 2s init=https://h.test/d/a/init.m4s\n"
             "#4 https://h.test/d/a/288000.m4s 1s init=https://h.test/d/a/init.m4s"},
        Case{"OpenRepeatUpToTheNextRunAndARunCutByThePeriod",
             mpd("type=\"static\"", "<Period duration=\"PT10S\"><AdaptationSet mimeType=\"video/mp4\">"
                                    "<Representation id=\"v\" bandwidth=\"1\" width=\"2\" height=\"2\">"
                                    "<SegmentTemplate media=\"$Time$.ts\" startNumber=\"0\"><SegmentTimeline>"
                                    "<S t=\"0\" d=\"2\" r=\"-1\"/><S t=\"6\" d=\"3\" "
                                    "r=\"5\"/></SegmentTimeline></SegmentTemplate>"
                                    "</Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=10 drm=0\n"
             "video \"v\" set=0 2x2 bw=1 mime=video/mp4\n"
             "#0 https://h.test/d/0.ts 2s\n#1 https://h.test/d/2.ts 2s\n#2 https://h.test/d/4.ts 2s\n"
             "#3 https://h.test/d/6.ts 3s\n#4 https://h.test/d/9.ts 3s"},
        Case{"OpenRepeatUpToThePeriodEnd",
             mpd("type=\"static\" mediaPresentationDuration=\"PT0H0M10.000S\"",
                 "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\" "
                 "width=\"2\" "
                 "height=\"2\"><SegmentTemplate timescale=\"10\" media=\"s-$Number$.ts\" "
                 "presentationTimeOffset=\"50\">"
                 "<SegmentTimeline><S t=\"50\" d=\"40\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
                 "</Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=10 drm=0\n"
             "video \"v\" set=0 2x2 bw=1 mime=video/mp4\n"
             "#1 https://h.test/d/s-1.ts 4s\n#2 https://h.test/d/s-2.ts 4s\n#3 https://h.test/d/s-3.ts 4s"},
        Case{
            "SegmentListWithRanges",
            mpd("type=\"static\" mediaPresentationDuration=\"PT6S\"",
                "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"500000\" "
                "width=\"640\" height=\"360\"><BaseURL>media/v.mp4</BaseURL>"
                "<SegmentList timescale=\"10\" duration=\"20\"><Initialization sourceURL=\"v-init.mp4\" "
                "range=\"0-99\"/>"
                "<SegmentURL mediaRange=\"100-1099\"/><SegmentURL mediaRange=\"1100-2099\"/>"
                "<SegmentURL media=\"v-tail.mp4\"/></SegmentList></Representation></AdaptationSet></Period>"),
            0, kNone,
            "DASH live=0 duration=6 drm=0\n"
            "video \"v\" set=0 640x360 bw=500000 mime=video/mp4 https://h.test/d/media/v.mp4\n"
            "#1 https://h.test/d/media/v.mp4@100+1000 2s init=https://h.test/d/media/v-init.mp4@0+100\n"
            "#2 https://h.test/d/media/v.mp4@1100+1000 2s init=https://h.test/d/media/v-init.mp4@0+100\n"
            "#3 https://h.test/d/media/v-tail.mp4 2s init=https://h.test/d/media/v-init.mp4@0+100"},
        Case{
            "SegmentBaseIsTheWholeFile",
            mpd("type=\"static\" mediaPresentationDuration=\"PT30S\"",
                "<Period><AdaptationSet mimeType=\"audio/mp4\" codecs=\"mp4a.40.2\"><Representation id=\"a\" "
                "bandwidth=\"96000\"><BaseURL>https://cdn.test/a.mp4</BaseURL><SegmentBase "
                "indexRange=\"800-1199\">"
                "<Initialization range=\"0-799\"/></SegmentBase></Representation></AdaptationSet></Period>"),
            0, kNone,
            "DASH live=0 duration=30 drm=0\n"
            "audio \"a\" set=0 bw=96000 codecs=mp4a.40.2 mime=audio/mp4 https://cdn.test/a.mp4\n"
            "#1 https://cdn.test/a.mp4 30s"},
        Case{"ContentProtectionIsDrm",
             mpd("type=\"static\" mediaPresentationDuration=\"PT4S\"",
                 "<Period><AdaptationSet mimeType=\"video/mp4\">"
                 "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\"/>"
                 "<ContentProtection schemeIdUri=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\" width=\"2\" height=\"2\"><BaseURL>v.mp4</BaseURL>"
                 "</Representation></AdaptationSet><AdaptationSet mimeType=\"audio/mp4\"><Representation "
                 "id=\"a\" "
                 "bandwidth=\"1\"><BaseURL>a.mp4</BaseURL><ContentProtection "
                 "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>"
                 "</Representation></AdaptationSet></Period>"),
             -1, kNone,
             "DASH live=0 duration=4 drm=1\n"
             "video \"v\" set=0 2x2 bw=1 mime=video/mp4 drm https://h.test/d/v.mp4\n"
             "audio \"a\" set=1 bw=1 mime=audio/mp4 drm https://h.test/d/a.mp4"},
        Case{"SubtitlesThumbnailsAndTextTracksAreNotVariants",
             mpd("type=\"static\" mediaPresentationDuration=\"PT4S\"",
                 "<Period><AdaptationSet mimeType=\"text/vtt\"><Representation id=\"t\" "
                 "bandwidth=\"1\"/></AdaptationSet>"
                 "<AdaptationSet contentType=\"image\" mimeType=\"image/jpeg\"><Representation id=\"i\" "
                 "bandwidth=\"1\" "
                 "width=\"320\" height=\"180\"/></AdaptationSet><AdaptationSet mimeType=\"application/mp4\" "
                 "codecs=\"stpp\"><Representation id=\"s\" bandwidth=\"1\"/></AdaptationSet>"
                 "<AdaptationSet mimeType=\"application/mp4\" codecs=\"ec-3\"><Representation id=\"e\" "
                 "bandwidth=\"2\"/>"
                 "</AdaptationSet><AdaptationSet><Representation id=\"m\" mimeType=\"video/mp4\" "
                 "bandwidth=\"3\" "
                 "codecs=\"avc1.4d401f,mp4a.40.2\"/></AdaptationSet></Period>"),
             -1, kNone,
             "DASH live=0 duration=4 drm=0\n"
             "audio \"e\" set=3 bw=2 codecs=ec-3 mime=application/mp4\n"
             "video \"m\" set=4 bw=3 codecs=avc1.4d401f,mp4a.40.2 mime=video/mp4"},
        Case{"PeriodsContinueByIdElseByClosestBandwidth",
             mpd("type=\"static\"",
                 "<Period id=\"main1\" duration=\"PT4S\"><AdaptationSet mimeType=\"video/mp4\">"
                 "<SegmentTemplate duration=\"2\" media=\"main/$Number$.m4s\"/>"
                 "<Representation id=\"main\" bandwidth=\"1000000\" width=\"1280\" "
                 "height=\"720\"/></AdaptationSet></Period>"
                 "<Period id=\"ad\" duration=\"PT2S\"><AdaptationSet mimeType=\"video/mp4\">"
                 "<Representation id=\"ad-lo\" "
                 "bandwidth=\"300000\"><BaseURL>ad-lo.mp4</BaseURL></Representation>"
                 "<Representation id=\"ad-hi\" "
                 "bandwidth=\"1200000\"><BaseURL>ad-hi.mp4</BaseURL></Representation>"
                 "</AdaptationSet></Period>"
                 "<Period id=\"main2\" duration=\"PT4S\"><AdaptationSet mimeType=\"video/mp4\">"
                 "<SegmentTemplate duration=\"2\" startNumber=\"3\" media=\"main/$Number$.m4s\"/>"
                 "<Representation id=\"other\" bandwidth=\"1000000\"/>"
                 "<Representation id=\"main\" bandwidth=\"1000000\" width=\"1280\" "
                 "height=\"720\"/></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=10 drm=0\n"
             "video \"main\" set=0 1280x720 bw=1000000 mime=video/mp4\n"
             "#1 https://h.test/d/main/1.m4s 2s\n#2 https://h.test/d/main/2.m4s 2s\n"
             "#1 https://h.test/d/ad-hi.mp4 2s disc\n"
             "#3 https://h.test/d/main/3.m4s 2s disc\n#4 https://h.test/d/main/4.m4s 2s"},
        Case{"TemplateInheritedFromPeriodAndAdaptationSet",
             mpd("type=\"static\" mediaPresentationDuration=\"PT5S\"",
                 "<Period><SegmentTemplate timescale=\"90000\" duration=\"180000\" "
                 "media=\"$RepresentationID$_$Number$.ts\"/>"
                 "<AdaptationSet mimeType=\"video/mp2t\"><SegmentTemplate startNumber=\"10\"/>"
                 "<Representation id=\"x\" bandwidth=\"1\" width=\"4\" height=\"4\">"
                 "<SegmentTemplate initialization=\"x-init.ts\"/></Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=5 drm=0\n"
             "video \"x\" set=0 4x4 bw=1 mime=video/mp2t\n"
             "#10 https://h.test/d/x_10.ts 2s init=https://h.test/d/x-init.ts\n"
             "#11 https://h.test/d/x_11.ts 2s init=https://h.test/d/x-init.ts\n"
             "#12 https://h.test/d/x_12.ts 1s init=https://h.test/d/x-init.ts"},
        Case{"LiveTemplateWithinTheTimeShiftWindow",
             mpd("type=\"dynamic\" availabilityStartTime=\"2024-01-01T00:00:00Z\" "
                 "timeShiftBufferDepth=\"PT10S\"",
                 "<Period start=\"PT0S\"><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" "
                 "bandwidth=\"1\" "
                 "width=\"2\" height=\"2\"><SegmentTemplate duration=\"4\" media=\"live-$Number$.m4s\"/>"
                 "</Representation></AdaptationSet></Period>"),
             0, "2024-01-01T00:01:00Z",
             "DASH live=1 duration=0 drm=0\n"
             "video \"v\" set=0 2x2 bw=1 mime=video/mp4\n"
             "#13 https://h.test/d/live-13.m4s 4s\n#14 https://h.test/d/live-14.m4s 4s\n"
             "#15 https://h.test/d/live-15.m4s 4s"},
        Case{"LiveTimelineRepeatsUpToTheEdge",
             mpd("type=\"dynamic\" availabilityStartTime=\"2024-01-01T00:00:00Z\"",
                 "<Period start=\"PT0S\"><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" "
                 "bandwidth=\"1\" "
                 "width=\"2\" height=\"2\"><SegmentTemplate media=\"$Time$.m4s\"><SegmentTimeline><S t=\"0\" "
                 "d=\"10\" "
                 "r=\"-1\"/></SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period>"),
             0, "2024-01-01T00:00:25Z",
             "DASH live=1 duration=0 drm=0\n"
             "video \"v\" set=0 2x2 bw=1 mime=video/mp4\n"
             "#1 https://h.test/d/0.m4s 10s\n#2 https://h.test/d/10.m4s 10s"},

        Case{"PlainText", "hello world", -1, kNone, "error: Not a DASH manifest:"},
        Case{"HtmlPage", "<!DOCTYPE html><html><body>Not found</body></html>", -1, kNone,
             "error: Not a DASH manifest: the document is <html>, not <MPD>."},
        Case{"BrokenXml", "<MPD><Period></MPD>", -1, kNone, "error: The DASH manifest cannot be read:"},
        Case{"EntityExpansion",
             "<?xml version=\"1.0\"?><!DOCTYPE MPD [<!ENTITY a "
             "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
             "<!ENTITY b "
             "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
             "<!ENTITY c "
             "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
             "<!ENTITY d "
             "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
             "<MPD><BaseURL>&d;</BaseURL></MPD>",
             -1, kNone, "error: The DASH manifest cannot be read:"},
        Case{"UnreadableDuration", mpd("mediaPresentationDuration=\"10 seconds\"", ""), -1, kNone,
             "error: DASH manifest, line 2: @mediaPresentationDuration of <MPD> is not a duration"},
        Case{"DurationOfMillennia", mpd("mediaPresentationDuration=\"P99999Y\"", ""), -1, kNone,
             "error: @mediaPresentationDuration of <MPD> is not a duration (such as PT1M30S) of up to 10^9 "
             "seconds."},
        Case{"TimescaleZero",
             mpd("", "<Period><AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate "
                     "timescale=\"0\"/></AdaptationSet></Period>"),
             -1, kNone, "error: @timescale is 0."},
        Case{"NegativeRepeat",
             mpd("", "<Period><SegmentTemplate><SegmentTimeline><S d=\"1\" "
                     "r=\"-2\"/></SegmentTimeline></SegmentTemplate>"
                     "</Period>"),
             -1, kNone, "error: @r of <S> is neither a whole number nor -1."},
        Case{"RunWithoutDuration",
             mpd("", "<Period><SegmentTemplate><SegmentTimeline><S "
                     "t=\"0\"/></SegmentTimeline></SegmentTemplate></Period>"),
             -1, kNone, "error: <S> has no @d."},
        Case{"NoVideoOrAudio",
             mpd("", "<Period><AdaptationSet mimeType=\"text/vtt\"><Representation "
                     "id=\"t\"/></AdaptationSet></Period>"),
             -1, kNone, "error: The DASH manifest offers no video or audio representation."},
        Case{"AHugeRepeatCountClippedByThePeriod",
             mpd("type=\"static\" mediaPresentationDuration=\"PT3S\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\">"
                 "<SegmentTemplate media=\"$Number$.m4s\"><SegmentTimeline><S t=\"0\" d=\"1\" "
                 "r=\"9223372036854775807\"/>"
                 "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=3 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "#1 https://h.test/d/1.m4s 1s\n#2 https://h.test/d/2.m4s 1s\n#3 https://h.test/d/3.m4s 1s"},
        Case{"AHugeRepeatCount",
             mpd("type=\"static\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\">"
                 "<SegmentTemplate media=\"$Number$.m4s\"><SegmentTimeline><S t=\"0\" d=\"1\" "
                 "r=\"9223372036854775807\"/>"
                 "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=0 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "error: DASH representation \"a\": more than 100000 segments; the stream is not downloaded."},
        Case{"ATinySegmentDuration",
             mpd("type=\"static\" mediaPresentationDuration=\"P30D\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\">"
                 "<SegmentTemplate timescale=\"1000000\" duration=\"1\" media=\"$Number$.m4s\"/>"
                 "</Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=2.592e+06 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\nerror: more than "
             "100000 segments"},
        Case{"UnknownTemplateIdentifier",
             mpd("type=\"static\" mediaPresentationDuration=\"PT4S\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\">"
                 "<SegmentTemplate duration=\"2\" "
                 "media=\"$Foo$.m4s\"/></Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=4 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "error: DASH representation \"a\": the template \"$Foo$.m4s\" names $Foo$, which is not known."},
        Case{"LocalBaseUrl",
             mpd("type=\"static\" mediaPresentationDuration=\"PT4S\"",
                 "<BaseURL>file:///var/media/</BaseURL><Period><AdaptationSet "
                 "mimeType=\"audio/mp4\"><Representation "
                 "id=\"a\" bandwidth=\"1\"><SegmentTemplate duration=\"2\" "
                 "media=\"$Number$.m4s\"/></Representation>"
                 "</AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=4 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4 file:///var/media/\n"
             "error: The segment URI \"file:///var/media/1.m4s\" is not an http or https address."},
        Case{"OpenRepeatInAPeriodWithoutEnd",
             mpd("type=\"static\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" "
                 "bandwidth=\"1\"><SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" "
                 "r=\"-1\"/></SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"
                 "</Period>"),
             0, kNone,
             "DASH live=0 duration=0 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "error: a SegmentTimeline entry repeats up to the period's end (r=\"-1\"), but the period has "
             "no end."},
        Case{"TemplateInAPeriodWithoutDuration",
             mpd("type=\"static\"", "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" "
                                    "bandwidth=\"1\"><SegmentTemplate duration=\"2\" media=\"$Number$\"/>"
                                    "</Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=0 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "error: cannot tell how many segments there are: the period has no duration."},
        Case{"TemplateWithoutDurationOrTimeline",
             mpd("type=\"static\" mediaPresentationDuration=\"PT4S\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\">"
                 "<SegmentTemplate media=\"$Number$\"/></Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=4 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "error: the SegmentTemplate has neither a duration nor a SegmentTimeline."},
        Case{"AnEmptySegmentList",
             mpd("type=\"static\" mediaPresentationDuration=\"PT4S\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\">"
                 "<SegmentList duration=\"2\"/></Representation></AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=4 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "error: DASH representation \"a\": it has no segments."},
        Case{"NeitherSegmentsNorBaseUrl",
             mpd("type=\"static\" mediaPresentationDuration=\"PT4S\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\"/>"
                 "</AdaptationSet></Period>"),
             0, kNone,
             "DASH live=0 duration=4 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4\n"
             "error: DASH representation \"a\": it names neither segments nor a BaseURL."},
        Case{"APeriodWithoutTheKind",
             mpd("type=\"static\"",
                 "<Period duration=\"PT2S\"><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" "
                 "bandwidth=\"1\"><BaseURL>a.mp4</BaseURL></Representation></AdaptationSet></Period>"
                 "<Period duration=\"PT2S\"><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" "
                 "bandwidth=\"1\" width=\"2\" "
                 "height=\"2\"><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet>"
                 "</Period>"),
             0, kNone,
             "DASH live=0 duration=4 drm=0\naudio \"a\" set=0 bw=1 mime=audio/mp4 https://h.test/d/a.mp4\n"
             "error: DASH representation \"a\": the period starting at 2 s has no audio to continue it."}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// One xs:duration text and the seconds durationOf must return, or nullopt where the text must be
// refused.
struct DurationCase {
    const char *text;
    // Years and months count as 365 and 30 days here: P1Y expects 31536000 s and P1M expects
    // 2592000 s.
    std::optional<double> seconds;
};

class DashDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DashDuration, ReadsXsDuration) {
    // The optionals are compared whole, so a text that should fail must give nullopt rather than
    // 0, since PT0S is a valid zero.
    EXPECT_EQ(DashManifest::durationOf(QString::fromLatin1(GetParam().text)), GetParam().seconds);
}

// Accepted forms: PT1H2M3.5S = 3600 + 120 + 3.5 = 3723.5, P1DT2H = 86400 + 7200 = 93600, and
// surrounding spaces are trimmed. Refused: a bare P or PT, a missing P, a sign, units out of order
// or repeated, H before T, a T with nothing after it, two decimal points, an exponent, and
// P99999999Y, far past the 10^9-second ceiling named in DurationOfMillennia's message.
INSTANTIATE_TEST_SUITE_P(
    Texts, DashDuration,
    ::testing::Values(DurationCase{"PT1H2M3.5S", 3723.5}, DurationCase{"P1DT2H", 93600},
                      DurationCase{"PT0S", 0}, DurationCase{"P0Y0M0DT0H3M30.000S", 210},
                      DurationCase{" PT4.0S ", 4}, DurationCase{"P1Y", 365 * 86400.0},
                      DurationCase{"P1M", 30 * 86400.0}, DurationCase{"PT1M", 60},
                      DurationCase{"PT", std::nullopt}, DurationCase{"P", std::nullopt},
                      DurationCase{"4S", std::nullopt}, DurationCase{"-PT1S", std::nullopt},
                      DurationCase{"PT1S2M", std::nullopt}, DurationCase{"PT1.5.5S", std::nullopt},
                      DurationCase{"PT1H1H", std::nullopt}, DurationCase{"P1H", std::nullopt},
                      DurationCase{"PTS", std::nullopt}, DurationCase{"P1DT", std::nullopt},
                      DurationCase{"P99999999Y", std::nullopt}, DurationCase{"PT1E3S", std::nullopt}));

// A $-template and its expected fill, or "error: " and a fragment of the message.
struct FillCase {
    const char *pattern;
    const char *expected; // or "error: " and a piece of the error
};

class DashTemplate : public ::testing::TestWithParam<FillCase> {};

// Every pattern is filled with representation id v1, bandwidth 250000, number 7 and time 90000, so
// each expected string can be read straight off those values.
TEST_P(DashTemplate, FillsIdentifiers) {
    QString error;
    const std::optional<QString> filled = DashSegments::fill(QString::fromLatin1(GetParam().pattern),
                                                             QStringLiteral("v1"), 250000, 7, 90000, &error);
    const QString expected = QString::fromLatin1(GetParam().expected);
    if (expected.startsWith(QLatin1String("error: "))) {
        EXPECT_FALSE(filled);
        // sliced(7) drops the 7-character "error: " prefix, so only the fragment is searched for.
        EXPECT_TRUE(error.contains(expected.sliced(7))) << error.toStdString();
    } else {
        // ASSERT rather than EXPECT, so the test stops before dereferencing an empty optional on
        // the next line.
        ASSERT_TRUE(filled) << error.toStdString();
        EXPECT_EQ(filled->toStdString(), expected.toStdString());
    }
}

// $Number%05d$ pads 7 to 00007, and $Time%012d$ pads 90000 to twelve digits. $$ is a literal $, so
// cost$$$Number$ gives cost$7. %01d, %05d and %012d pass, while %5d (no leading 0), %0d (no
// width), %099d and %05x fail, as does any format on $RepresentationID$.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DashTemplate,
    ::testing::Values(FillCase{"$RepresentationID$/$Number%05d$.m4s", "v1/00007.m4s"},
                      FillCase{"seg-$Number$-$Time$-$Bandwidth$.m4s", "seg-7-90000-250000.m4s"},
                      FillCase{"$Time%012d$", "000000090000"}, FillCase{"$Number%d$", "7"},
                      FillCase{"$Number%01d$", "7"}, FillCase{"cost$$$Number$", "cost$7"},
                      FillCase{"plain.mp4", "plain.mp4"}, FillCase{"", ""},
                      FillCase{"$Number", "error: has an unclosed $"},
                      FillCase{"$Foo$", "error: names $Foo$, which is not known"},
                      FillCase{"$Number%5d$", "error: has an unknown format %5d"},
                      FillCase{"$Number%0d$", "error: has an unknown format %0d"},
                      FillCase{"$Number%099d$", "error: has an unknown format %099d"},
                      FillCase{"$Number%05x$", "error: has an unknown format %05x"},
                      FillCase{"$RepresentationID%05d$", "error: which is not known"},
                      FillCase{"$SubNumber$", "error: names $SubNumber$, which is not known"}));

// One bookkeeping limit. The document is open, then repeated count times, then close, and the
// parse error must end with error.
struct Bound {
    const char *name;
    std::string open;
    std::string repeated;
    // Set one past the limit, so the document exceeds it by exactly one element.
    qsizetype count;
    std::string close;
    const char *error;
};

// Builds documents just over kMaxContainers Periods and just over kMaxListedSegments <S> runs, and
// checks that each is refused with the bound's message. The runs document has no AdaptationSet,
// yet the bound message is expected rather than "offers no video or audio".
TEST(DashManifest, RefusesADocumentPastItsBookkeepingBounds) {
    // The expected texts name 10000 and 500000 literally, so they must be kept in step with the
    // constants and the parser's wording.
    const Bound bounds[] = {{"Periods", "<MPD>", "<Period/>", DashManifest::kMaxContainers + 1, "</MPD>",
                             "more than 10000 Period, AdaptationSet and Representation elements."},
                            {"Runs", "<MPD><Period><SegmentTemplate><SegmentTimeline>", "<S d=\"1\"/>",
                             DashManifest::kMaxListedSegments + 1,
                             "</SegmentTimeline></SegmentTemplate></Period></MPD>",
                             "more than 500000 SegmentURL and S elements."}};
    for (const Bound &b : bounds) {
        std::string text = b.open;
        // The whole document is built in memory first, so the parser receives it in one piece.
        for (qsizetype i = 0; i < b.count; ++i) {
            text += b.repeated;
        }
        text += b.close;
        const DashManifest dash =
            DashManifest::parse(QByteArrayView(text.data(), qsizetype(text.size())), kBase);
        // Only the tail of the message is fixed, and whatever precedes it is not checked. The row
        // name is streamed to tell the two documents apart on failure.
        EXPECT_TRUE(dash.error().endsWith(QLatin1String(b.error)))
            << b.name << ": " << dash.error().toStdString();
    }
}

} // namespace
