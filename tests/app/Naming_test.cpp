/*
 * Table-driven tests of the Naming helpers: character cleaning, trailing slashes, names from URLs,
 * extensions, free numbered names, site words, display texts and free disk space. Each table row
 * pairs UTF-8 input with its expected output, and the input is added to any failure message. The
 * file tests use a QTemporaryDir, so nothing outside it is touched.
 */
#include "core/settings/Naming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Naming;

namespace {

// Both texts are UTF-8 and are converted with QString::fromUtf8 before the comparison.
struct TextCase {
    const char *input;
    const char *expected;
};

void touch(const QString &path) {
    QFile f(path);
    // An ASSERT in a helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(Naming, ReplaceIllegalChars) {
    // Characters not allowed in names become "_", control and bidirectional characters are dropped
    // outright, and backslash and quotes are left alone.
    const TextCase cases[] = {
        {"a\xef\xbc\x9a"
         "b",
         "a_b"}, // full-width colon
        {"a:b/c*d?e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
        {"", ""},
        // Control characters and the bidirectional controls that make a name show another ending.
        {"clip\xe2\x80\xaegpj.exe", "clipgpj.exe"}, // U+202E
        {"a\xe2\x81\xa6"
         "b\xe2\x81\xa9"
         "c",
         "abc"}, // U+2066, U+2069
        {"a\xe2\x80\x8f"
         "b\xe2\x80\xaa",
         "ab"},                                                         // U+200F, U+202A
        {"tab\there\nnew\x7f\xc2\x85", "tabherenew"},                   // C0, DEL, C1
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"}, // ordinary text stays
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReplaceIllegalChars(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST(Naming, IncludeAndExcludeBackSlash) {
    // IncludeBackSlash appends "/" only when it is missing, so an empty text gives "/". It also
    // cleans the characters not allowed in names, as the last row shows.
    const TextCase include[] = {
        {"/home/u/Downloads/", "/home/u/Downloads/"},
        {"/home/u/Downloads", "/home/u/Downloads/"},
        {"", "/"},
        {"C:", "C:/"},
        {"/a*b?c<d>e|f\xef\xbc\x9ag", "/a_b_c_d_e_f_g/"},
    };
    for (const auto &c : include) {
        EXPECT_EQ(IncludeBackSlash(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
    bool failed = false;
    // Only one trailing "/" is removed, so "/a/b//" gives "/a/b/". The failure flag is checked
    // only after the first call and after the empty input, which sets it.
    EXPECT_EQ(ExcludeBackSlash(QStringLiteral("/a/b//"), &failed), QStringLiteral("/a/b/"));
    EXPECT_FALSE(failed);
    EXPECT_EQ(ExcludeBackSlash(QStringLiteral("/a/b"), &failed), QStringLiteral("/a/b"));
    EXPECT_EQ(ExcludeBackSlash(QString(), &failed), QString());
    EXPECT_TRUE(failed);
}

TEST(Naming, GetFileNameFromURL) {
    // Every row with a query string, and the ".html" and folder-only rows, give an empty name.
    // Characters not allowed in names are replaced even without a scheme.
    const TextCase cases[] = {
        {"http://quillo.com/v/Clip.FLV", "Clip.FLV"},
        {"http://quillo.com/v/movie.rmvb", "movie.rmvb"},
        {"http://quillo.com/v/movie.rm", "movie.rm"},
        {"http://quillo.com/v/movie.rmvb?x=1", ""},
        {"http://quillo.com/v/clip.mp4?start=0", ""},
        {"http://quillo.com/v/track.iflv", "track.iflv"},
        {"http://quillo.com/v/page.html", ""},
        {"a:b*c.mp3", "a_b_c.mp3"},
        {"http://quillo.com/v/", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GetFileNameFromURL(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST(Naming, ExtensionAndMainName) {
    // With no dot, GetFileExtension answers the whole name lowercased; a trailing dot gives an
    // empty extension. GetMainFileName takes the text before the first dot, so "README" and
    // ".hidden" both give an empty name.
    EXPECT_EQ(GetFileExtension(QStringLiteral("README")), QStringLiteral("readme"));
    EXPECT_EQ(GetFileExtension(QStringLiteral("a.b.C.MP4")), QStringLiteral("mp4"));
    EXPECT_EQ(GetFileExtension(QStringLiteral("name.")), QString());
    EXPECT_EQ(GetMainFileName(QStringLiteral("a.b.c.mp4")), QStringLiteral("a"));
    EXPECT_EQ(GetMainFileName(QStringLiteral("README")), QString());
    EXPECT_EQ(GetMainFileName(QStringLiteral(".hidden")), QString());
}

TEST(Naming, GetFreeFileNameCountsFromOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Numbering starts at (1) even when no file of the bare name exists.
    EXPECT_EQ(GetFreeFileName(dir.path(), QStringLiteral("clip"), QStringLiteral("mp4"), true),
              QStringLiteral("clip(1).mp4"));
    touch(dir.path() + QStringLiteral("/clip(1).mp4"));
    touch(dir.path() + QStringLiteral("/clip(2).mp4"));
    // The folder may end with "/" and the extension may carry its dot; with clip(1) and clip(2)
    // present, the next free number is 3.
    EXPECT_EQ(
        GetFreeFileName(dir.path() + QLatin1Char('/'), QStringLiteral("clip"), QStringLiteral(".mp4"), true),
        QStringLiteral("clip(3).mp4"));
    // With false the extension is left off the answer, but the search still counts the existing
    // .mp4 files.
    EXPECT_EQ(GetFreeFileName(dir.path(), QStringLiteral("clip"), QStringLiteral("mp4"), false),
              QStringLiteral("clip(3)"));
}

TEST(Naming, GetSiteWord) {
    // The word is the label before the last one when the host has at least three labels and a path
    // follows. A two-label host, a host with no path and text without a scheme all give an empty
    // word.
    const TextCase cases[] = {
        {"http://www.quillo.com/watch/1", "quillo"},
        {"https://a.b.quillo.net/x", "quillo"},
        {"http://quillo.com/x", ""},
        {"http://localhost/x", ""},
        {"http://www.quillo.com", ""},
        {"www.quillo.com/x", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GetSiteWord(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST(Naming, TextForms) {
    // SizeText divides bytes by 1048576 and rounds to two decimals: 12.345 MB shows as "12.35MB".
    // PercentText rounds, so 0.995 shows "100%".
    EXPECT_EQ(SizeText(0), QStringLiteral("0.00MB"));
    EXPECT_EQ(SizeText(1048576.0 * 12.345), QStringLiteral("12.35MB"));
    EXPECT_EQ(SizeLabel(1048576.0 * 3), QStringLiteral("File Size:3.00MB"));
    EXPECT_EQ(PercentText(0.434), QStringLiteral("43%"));
    EXPECT_EQ(PercentText(0.995), QStringLiteral("100%"));
    EXPECT_EQ(PercentText(0), QStringLiteral("0%"));
    EXPECT_EQ(SpeedText(120), QStringLiteral("120KB/S"));
    // FreeSpaceText cuts to two decimals and drops trailing zeros: 57.4399 gives "57.43", 120
    // gives "120" and 1.5 gives "1.5".
    EXPECT_EQ(FreeSpaceText(57.4391), QStringLiteral("Disk Space:57.43GB"));
    EXPECT_EQ(FreeSpaceText(57.4399), QStringLiteral("Disk Space:57.43GB")); // cut, not rounded
    EXPECT_EQ(FreeSpaceText(120), QStringLiteral("Disk Space:120GB"));
    EXPECT_EQ(FreeSpaceText(1.5), QStringLiteral("Disk Space:1.5GB"));
}

TEST(Naming, GetDiskFreeSpaceGB) {
    QTemporaryDir dir;
    // Only positivity is checked, since the real free space varies.
    EXPECT_GT(GetDiskFreeSpaceGB(dir.path()), 0.0);
    // A folder not made yet is measured on the volume that will hold it.
    EXPECT_GT(GetDiskFreeSpaceGB(dir.path() + QStringLiteral("/not/yet")), 0.0);
}
