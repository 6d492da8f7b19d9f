// The analysis of captured messages, driven without a window.
#include "core/detect/TrafficAnalysis.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace TrafficAnalysis;

// Types are split on ';' with empty parts kept, so the trailing semicolon adds an empty last
// entry. The LastType cases show that the entry at index nFileTypes is never matched, which is why
// every real type here is followed by a semicolon.
constexpr char kTypes[] =
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;";

// The main window's detection state as SetSites and SetFileTypes build it, and what the analysis
// did with it: the URLs it examined (each value LastURL took) and the URLs it handed on.
struct Window {
    // This is the monitor switch: MonitorOffDrops sets it to false and expects nothing to be
    // examined or probed.
    bool enabled = true;
    QString keyword;
    // Filled only when the sites string is not exactly one character long. "quillo" gives
    // ["quillo"] with nSites 0, and "q, quillo " gives ["q", " quillo "] with nSites 1.
    QStringList vSites;
    // Stays -1 when the split is skipped, as for "*" or "a". The cases expect "*" to pass every
    // host and "a" to pass none.
    std::int32_t nSites = -1;
    QStringList vFileTypes;
    // Index of the last type entry: ".flv;.mp4;" splits into three entries and gives 2.
    std::int32_t nFileTypes = -1;
    // note() reads this field, not the State, so examined only fills if the analysis writes
    // LastURL through the State into this Window.
    QString LastURL;

    // One entry per yield: the value LastURL holds once the analysis has moved on past that yield.
    QStringList examined;
    // Every URL passed to the probe hook, in the order it arrived.
    QStringList probed;
    // Runs once, inside the next yield; tests use it to deliver a message or change the settings
    // while the analysis waits.
    std::function<void()> duringYield;

    explicit Window(const QString &types = QLatin1String(kTypes),
                    const QString &sites = QStringLiteral("quillo"))
        : keyword(sites) {
        // A one-character string is kept only as keyword, which leaves vSites empty and nSites at
        // -1.
        if (sites.size() != 1) {
            vSites = sites.split(QLatin1Char(','));
            nSites = static_cast<std::int32_t>(vSites.size()) - 1;
        }
        // KeepEmptyParts keeps the empty entry after a trailing ';', so nFileTypes counts it.
        vFileTypes = types.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        nFileTypes = static_cast<std::int32_t>(vFileTypes.size()) - 1;
    }

    // Runs one message through Sniffer1_OnPacket with a State built from the fields above and two
    // hooks, then flushes the last pending yield. Calls on one Window share LastURL, so a later
    // message is compared with the URL an earlier one left.
    void analyse(const QString &text) {
        State state{enabled, keyword, vSites, nSites, vFileTypes, nFileTypes, LastURL};
        // LastURL takes the examined URL right after each yield, before anything else happens.
        bool pending = false;
        auto note = [&] {
            if (pending) {
                examined << LastURL;
                pending = false;
            }
        };
        // The yield hook first records the previous yield, then runs duringYield, and only then
        // marks a new yield pending. Whatever the nested code does therefore happens before this
        // yield is read.
        Hooks hooks{[&] {
                        note();
                        if (duringYield) {
                            // Moved out before the call so duringYield is empty while it runs; a
                            // nested analyse that yields finds nothing to run and cannot recurse.
                            auto nested = std::move(duringYield);
                            nested();
                        }
                        pending = true;
                    },
                    [&](const QString &url) {
                        note();
                        probed << url;
                    }};
        Sniffer1_OnPacket(text, state, hooks);
        // A yield that has no hook call after it is still recorded here.
        note();
    }
};

// "|" stands for CR LF.
QString crlf(const char *text) {
    // For example, "a|b||" becomes "a\r\nb\r\n\r\n", which is the header block of one message.
    return QString::fromUtf8(text).replace(QLatin1Char('|'), QStringLiteral("\r\n"));
}

QStringList list(const std::vector<const char *> &items) {
    QStringList out;
    for (const char *i : items) {
        out << QString::fromUtf8(i);
    }
    return out;
}

// One table row: the messages fed in order to a single Window, plus the examined and probed URLs
// expected afterwards. types, sites and enabled take the Window's defaults unless given.
struct Case {
    const char *name;
    std::vector<const char *> messages;
    std::vector<const char *> examined;
    std::vector<const char *> probed;
    const char *types = kTypes;
    const char *sites = "quillo";
    bool enabled = true;
};

class AnalysisTable : public ::testing::TestWithParam<Case> {};

// All messages of a row go through one Window, so the SameUrl rows see LastURL carried from one
// message to the next.
TEST_P(AnalysisTable, ExaminesAndProbes) {
    const Case &c = GetParam();
    Window w(QString::fromUtf8(c.types), QString::fromUtf8(c.sites));
    w.enabled = c.enabled;
    for (const char *m : c.messages) {
        w.analyse(crlf(m));
    }
    EXPECT_EQ(w.examined, list(c.examined));
    EXPECT_EQ(w.probed, list(c.probed));
}

// The rows pin down these rules: header names match only with their exact case, X-Forwarded-Host
// wins over Host, and X-Forwarded-Proto https yields an https URL. Content-Location is taken
// before Location, and a root path is examined before a Location in the same message is tried.
// "Error" anywhere, or a scanscout host, drops the message. The keyword must appear with its exact
// case, and a URL equal to the previous one is examined only once.
const Case kCases[] = {
    {"RequestForAType",
     {"GET /v/a.flv HTTP/1.1|Host: media.quillo.com|Accept: */*||"},
     {"http://media.quillo.com/v/a.flv"},
     {"http://media.quillo.com/v/a.flv"}},
    {"KeywordAnywhereInTheText",
     {"GET /v/a.flv HTTP/1.1|Host: cdn.example.com|Referer: http://www.quillo.com/watch||"},
     {"http://cdn.example.com/v/a.flv"},
     {"http://cdn.example.com/v/a.flv"}},
    {"RootPathThenNoRedirect", {"GET / HTTP/1.1|Host: www.quillo.com||"}, {"http://www.quillo.com/"}, {}},
    {"RootPathThenRedirectForm",
     {"GET / HTTP/1.1|Host: www.quillo.com|Location: http://cdn.quillo.com/v/b.mp4||"},
     {"http://www.quillo.com/", "http://cdn.quillo.com/v/b.mp4"},
     {"http://cdn.quillo.com/v/b.mp4"}},
    {"SwfPathStopsWithoutRedirect",
     {"GET /player.swf HTTP/1.1|Host: quillo.com|Location: http://quillo.com/a.mp4||"},
     {},
     {}},
    {"CssPathStopsWithoutRedirect",
     {"GET /site.CSS HTTP/1.1|Host: quillo.com|Location: http://quillo.com/a.mp4||"},
     {},
     {}},
    {"FlvInQueryOfAnHtmlPage", {"GET /watch?v=a.flv&page=index.html HTTP/1.1|Host: quillo.com||"}, {}, {}},
    {"QueryHidesTheFilteredEnding",
     {"GET /pic.jpg?x=1 HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/pic.jpg?x=1"},
     {}},
    {"ResponseRedirectToAType",
     {"HTTP/1.1 302 Found|Location: http://cdn.quillo.com/v/b.mp4|Content-Length: 0||"},
     {"http://cdn.quillo.com/v/b.mp4"},
     {"http://cdn.quillo.com/v/b.mp4"}},
    {"ContentLocationComesFirst",
     {"HTTP/1.1 200 OK|Content-Location: http://quillo.com/a.txt|Location: http://quillo.com/b.mp4||"},
     {"http://quillo.com/a.txt"},
     {}},
    {"ForwardedHostComesFirst",
     {"GET /v/a.flv HTTP/1.1|X-Forwarded-Host: proxy.quillo.net|Host: real.example||"},
     {"http://proxy.quillo.net/v/a.flv"},
     {"http://proxy.quillo.net/v/a.flv"}},
    {"LowerCaseHostDropsTheRequest",
     {"GET /v/a.flv HTTP/1.1|host: quillo.com|Location: http://quillo.com/b.mp4||"},
     {},
     {}},
    {"LowerCaseLocationYieldsNothing", {"HTTP/1.1 302 Found|location: http://quillo.com/b.mp4||"}, {}, {}},
    {"HostWithoutLineEndTriesTheRedirect",
     {"GET /v/a.flv HTTP/1.1|Location: http://quillo.com/c.mp4|Host: quillo.com"},
     {"http://quillo.com/c.mp4"},
     {"http://quillo.com/c.mp4"}},
    {"GetWithoutHttpStops", {"GET /v/a.flv|Host: quillo.com|Location: http://quillo.com/c.mp4||"}, {}, {}},
    {"LocationWithoutCrStops", {"HTTP/1.1 302 Found|Location: http://quillo.com/c.mp4"}, {}, {}},
    {"NoPathRoom", {"GET /HTTP/1.1|Host: quillo.com||"}, {"http://quillo.com"}, {}},
    {"PostIsNotARequestForm", {"POST /v/a.flv HTTP/1.1|Host: quillo.com||"}, {}, {}},
    {"SameUrlTwiceIsExaminedOnce",
     {"GET /v/a.flv HTTP/1.1|Host: quillo.com||", "GET /v/a.flv HTTP/1.1|Host: quillo.com|Range: bytes=0-||"},
     {"http://quillo.com/v/a.flv"},
     {"http://quillo.com/v/a.flv"}},
    {"SameUrlAfterAnotherIsExaminedAgain",
     {"GET /v/a.flv HTTP/1.1|Host: quillo.com||", "GET /v/b.flv HTTP/1.1|Host: quillo.com||",
      "GET /v/a.flv HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/v/a.flv", "http://quillo.com/v/b.flv", "http://quillo.com/v/a.flv"},
     {"http://quillo.com/v/a.flv", "http://quillo.com/v/b.flv", "http://quillo.com/v/a.flv"}},
    {"ErrorAnywhereDrops", {"GET /v/a.flv HTTP/1.1|Host: quillo.com|X-Note: Error 0||"}, {}, {}},
    {"LowerCaseErrorDoesNotDrop",
     {"GET /v/error.flv HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/v/error.flv"},
     {"http://quillo.com/v/error.flv"}},
    {"ScanscoutDrops", {"GET /v/a.flv HTTP/1.1|Host: ads.scanscout.quillo.com||"}, {}, {}},
    {"MonitorOffDrops", {"GET /v/a.flv HTTP/1.1|Host: quillo.com||"}, {}, {}, kTypes, "quillo", false},
    {"WithoutTheKeywordDrops", {"GET /v/a.flv HTTP/1.1|Host: media.example.com||"}, {}, {}},
    {"KeywordCaseCounts", {"GET /v/a.flv HTTP/1.1|Host: media.QUILLO.com||"}, {}, {}},
    {"StarLiftsTheSiteCheck",
     {"GET /v/a.flv HTTP/1.1|Host: media.example.com||"},
     {"http://media.example.com/v/a.flv"},
     {"http://media.example.com/v/a.flv"},
     kTypes,
     "*"},
    {"KeywordsAreTrimmedAndShortOnesNeverPass",
     {"GET /v/a.flv HTTP/1.1|Host: q.example.com||", "GET /v/b.flv HTTP/1.1|Host: quillo.example.com||"},
     {"http://quillo.example.com/v/b.flv"},
     {"http://quillo.example.com/v/b.flv"},
     kTypes,
     "q, quillo "},
    {"OneCharacterKeywordOtherThanStarBlocksAll",
     {"GET /v/a.flv HTTP/1.1|Host: a.example.com||"},
     {},
     {},
     kTypes,
     "a"},
    {"LastTypeWithoutSemicolonIsNeverExamined",
     {"GET /v/a.mp4 HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/v/a.mp4"},
     {},
     ".flv;.mp4"},
    {"LastTypeWithSemicolonIsExamined",
     {"GET /v/a.mp4 HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/v/a.mp4"},
     {"http://quillo.com/v/a.mp4"},
     ".flv;.mp4;"},
    {"LeadingSpaceBeforeATypeNeverMatches",
     {"GET /v/a.avi HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/v/a.avi"},
     {},
     ".flv; .avi;"},
    {"TypesOfTwoCharactersAreSkipped",
     {"GET /v/a.rm HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/v/a.rm"},
     {},
     "rm;.flv;"},
    {"CapitalTypeNeverMatches",
     {"GET /v/a.flv HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/v/a.flv"},
     {},
     ".FLV;.mp4;"},
    {"UrlIsLowerCasedForMatchingOnly",
     {"GET /V/A.FLV HTTP/1.1|Host: Quillo.com|Referer: http://quillo.com/||"},
     {"http://Quillo.com/V/A.FLV"},
     {"http://Quillo.com/V/A.FLV"}},
    {"TypeInsideAQuery",
     {"GET /a.mp3?x=1 HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/a.mp3?x=1"},
     {"http://quillo.com/a.mp3?x=1"}},
    {"PatternVideoplayback",
     {"GET /videoplayback?id=7 HTTP/1.1|Host: r1.quillo.com||"},
     {"http://r1.quillo.com/videoplayback?id=7"},
     {"http://r1.quillo.com/videoplayback?id=7"}},
    {"PatternGetVideoNeedsYoutube",
     {"GET /get_video?id=7 HTTP/1.1|Host: www.youtube.com|Referer: http://quillo.com/||",
      "GET /get_video?id=8 HTTP/1.1|Host: quillo.com||"},
     {"http://www.youtube.com/get_video?id=7", "http://quillo.com/get_video?id=8"},
     {"http://www.youtube.com/get_video?id=7"}},
    {"PatternFidWithEmpflixOrTnaflix",
     {"GET /x.fid HTTP/1.1|Host: empflix.quillo.com||", "GET /y.fid HTTP/1.1|Host: tnaflix.quillo.com||",
      "GET /z.fid HTTP/1.1|Host: other.quillo.com||"},
     {"http://empflix.quillo.com/x.fid", "http://tnaflix.quillo.com/y.fid", "http://other.quillo.com/z.fid"},
     {"http://empflix.quillo.com/x.fid", "http://tnaflix.quillo.com/y.fid"}},
    {"PatternGetflv",
     {"GET /GetFLV.php?id=1 HTTP/1.1|Host: quillo.com||"},
     {"http://quillo.com/GetFLV.php?id=1"},
     {"http://quillo.com/GetFLV.php?id=1"}},
    {"TlsKeepsHttps",
     {"GET /v/a.mp4 HTTP/1.1|Host: quillo.com|X-Forwarded-Proto: https||"},
     {"https://quillo.com/v/a.mp4"},
     {"https://quillo.com/v/a.mp4"}},
    {"ForwardedProtoHttpStaysHttp",
     {"GET /v/a.mp4 HTTP/1.1|Host: quillo.com|X-Forwarded-Proto: http||"},
     {"http://quillo.com/v/a.mp4"},
     {"http://quillo.com/v/a.mp4"}},
};

// Each row's name becomes its test name, so names must stay letters, digits and underscores, as
// gtest requires.
INSTANTIATE_TEST_SUITE_P(Edge, AnalysisTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// The rows show the comparison looks at the last three characters, ignoring case. "/a.CSS" and
// "/xhtml" are filtered; "/a.json", "/a.jpeg", "/a.jpg?x", the two-character "js" and the empty
// text are not.
TEST(Analysis, FilterLooksAtTheLastThreeCharactersOnly) {
    const struct {
        const char *text;
        bool filtered;
    } rows[] = {{"/a.js", true},   {"/a.CSS", true},   {"/a.vbs", true},   {"/a.jpg", true},
                {"/a.gif", true},  {"/a.png", true},   {"/a.bmp", true},   {"/a.swf", true},
                {"/a.html", true}, {"/a.shtml", true}, {"/a.json", false}, {"/a.jpg?x", false},
                {"/a.flv", false}, {"js", false},      {"", false},        {"/xhtml", true},
                {"/a.jpeg", false}};
    for (const auto &r : rows) {
        EXPECT_EQ(Filter(QString::fromUtf8(r.text)), r.filtered) << r.text;
    }
}

// A message that arrives during the yield is compared with the URL before it, because LastURL is
// written only after the yield.
TEST(Analysis, MessageDuringTheYieldSeesTheEarlierUrl) {
    // Trace: the outer analyse yields, and duringYield analyses the same message while LastURL is
    // still empty, so the inner run examines and probes it. The outer run then writes LastURL and
    // probes too, which gives two probes of one URL.
    Window w;
    const QString a = crlf("GET /v/a.flv HTTP/1.1|Host: quillo.com||");
    w.duringYield = [&w, a] { w.analyse(a); };
    w.analyse(a);
    EXPECT_EQ(w.probed, QStringList({QStringLiteral("http://quillo.com/v/a.flv"),
                                     QStringLiteral("http://quillo.com/v/a.flv")}));
    EXPECT_EQ(w.LastURL, QStringLiteral("http://quillo.com/v/a.flv"));
}

// The settings may be re-applied while the yield lets events run: the type list is read afterwards.
TEST(Analysis, TypeListIsReadAfterTheYield) {
    // The window starts with only .flv. The yield swaps in [".mp4", ""] with nFileTypes 1, and the
    // mp4 probe shows the list was read after the yield.
    Window w(QStringLiteral(".flv;"));
    w.duringYield = [&w] {
        w.vFileTypes = QStringList{QStringLiteral(".mp4"), QString()};
        w.nFileTypes = 1;
    };
    w.analyse(crlf("GET /v/a.mp4 HTTP/1.1|Host: quillo.com||"));
    EXPECT_EQ(w.probed, QStringList{QStringLiteral("http://quillo.com/v/a.mp4")});
}

// The Location URL is over five million characters long; a single probe ending in a.mp4 shows the
// text is neither cut short nor refused for its size.
TEST(Analysis, AHugeMessageIsAnalysedWhole) {
    Window w;
    QString text = QStringLiteral("HTTP/1.1 302 Found\r\nLocation: http://quillo.com/");
    text += QString(5 * 1024 * 1024, QLatin1Char('a'));
    text += QStringLiteral(".mp4\r\n\r\n");
    w.analyse(text);
    ASSERT_EQ(w.probed.size(), 1);
    EXPECT_TRUE(w.probed.front().endsWith(QStringLiteral("a.mp4")));
}

} // namespace
