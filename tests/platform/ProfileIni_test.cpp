/*
 * Tests the INI reader and writer on real files in temporary folders. A write must keep the rest
 * of a file as it was and match section and key regardless of case. It must keep the file's own
 * line ending and refuse any line break in a section, key or value without touching the disk. The
 * file it leaves is readable by its owner alone, with no other file beside it. Reads trim spaces,
 * strip quotes, fall back to a default and cut long values.
 */
#include "core/settings/ProfileIni.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty expectation.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper returns only from the helper, so a failed open does not stop the
// calling test; the checks after it fail instead.
void put(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// One row of the write table: the file's text before the call, what is written, and the exact
// bytes expected after.
struct WriteCase {
    const char *name;
    const char *before; // nullptr: no file
    const char *section;
    const char *key;
    const char *value;
    const char *after;
};

} // namespace

TEST(ProfileIni, WriteSemantics) {
    // A new file gets CR LF endings, while an existing file keeps its own. In the second row, K =
    // old is found regardless of case and rewritten as k=new, with the caller's spelling and no
    // spaces. In the third row, z=3 goes after x=1, before the blank line ahead of [B].
    const WriteCase cases[] = {
        {"creates the file", nullptr, "General", "k", "v", "[General]\r\nk=v\r\n"},
        {"replaces in place, any case", "[general]\nA=1\nK = old\nB=2\n", "GENERAL", "k", "new",
         "[general]\nA=1\nk=new\nB=2\n"},
        {"adds the key after the section's last line", "[A]\nx=1\n\n[B]\ny=2\n", "a", "z", "3",
         "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        {"adds the section at the end", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
        {"keeps comments and unknown lines", "; note\n[A]\n# c\nx=1\n", "A", "x", "9",
         "; note\n[A]\n# c\nx=9\n"},
        {"keeps CR LF files CR LF", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
    };
    for (const auto &c : cases) {
        // A fresh folder for each row, so no row sees another row's file.
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/t.ini");
        if (c.before) {
            put(path, c.before);
        }
        EXPECT_TRUE(ProfileIni::write(path, QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                      QString::fromUtf8(c.value)))
            << c.name;
        EXPECT_EQ(contents(path), QByteArray(c.after)) << c.name;
    }
}

TEST(ProfileIni, ReadSemantics) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.ini");
    // CR LF lines, padding around key and value, a quoted value and a second section with the same
    // key, so the read must stop at the right section.
    put(path, "[Monitor]\r\n  FileSize =  12  \r\nQuoted=\"a b\"\r\n[Other]\r\nFileSize=99\r\n");
    // Section and key match regardless of case, and the spaces around 12 are trimmed.
    EXPECT_EQ(ProfileIni::read(path, QStringLiteral("monitor"), QStringLiteral("FILESIZE")),
              QStringLiteral("12"));
    EXPECT_EQ(ProfileIni::read(path, QStringLiteral("Monitor"), QStringLiteral("Quoted")),
              QStringLiteral("a b"));
    EXPECT_EQ(
        ProfileIni::read(path, QStringLiteral("Monitor"), QStringLiteral("Missing"), QStringLiteral("d")),
        QStringLiteral("d"));
    // An absent section gives an empty string when no default is passed. An absent file does the
    // same below.
    EXPECT_EQ(ProfileIni::read(path, QStringLiteral("Nope"), QStringLiteral("FileSize")), QString());
    EXPECT_EQ(
        ProfileIni::read(dir.path() + QStringLiteral("/none.ini"), QStringLiteral("A"), QStringLiteral("b")),
        QString());
}

TEST(ProfileIni, LongValuesReadBackCut) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.ini");
    // A 300-character value is stored whole, but it reads back as its first 254 characters.
    const QString longValue(300, QLatin1Char('x'));
    ASSERT_TRUE(
        ProfileIni::write(path, QStringLiteral("Monitor"), QStringLiteral("Monitor file types"), longValue));
    EXPECT_TRUE(contents(path).contains(longValue.toUtf8())); // stored whole
    EXPECT_EQ(ProfileIni::read(path, QStringLiteral("Monitor"), QStringLiteral("Monitor file types")),
              longValue.left(254));
}

TEST(ProfileIni, ALineBreakAnywhereIsRefusedAndWritesNothing) {
    struct Case {
        const char *section;
        const char *key;
        const char *value;
    };
    // Every kind of line break (LF, CR LF, lone CR) appears in each of the three fields, in the
    // middle and at the end.
    const Case cases[] = {
        {"A", "x", ".flv;\n.mp4;"}, {"A", "x", ".flv;\r\n.mp4;"}, {"A", "x", "one\rtwo"},
        {"A", "x", "trailing\n"},   {"A", "x\ny", "1"},           {"A", "x\r", "1"},
        {"A\nB", "x", "1"},         {"A\r\n[B]", "x", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((QByteArray(c.section) + '|' + c.key + '|' + c.value).toStdString());
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/t.ini");
        put(path, "[A]\nx=1\n");
        EXPECT_FALSE(ProfileIni::write(path, QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                       QString::fromUtf8(c.value)));
        // A refused write leaves the existing file unchanged, byte for byte.
        EXPECT_EQ(contents(path), QByteArray("[A]\nx=1\n"));
        // A refused write to a path with no file must not create one.
        const QString missing = dir.path() + QStringLiteral("/new.ini");
        EXPECT_FALSE(ProfileIni::write(missing, QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                       QString::fromUtf8(c.value)));
        EXPECT_FALSE(QFile::exists(missing));
        // No other file may be left beside t.ini either.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("t.ini")});
    }
}

TEST(ProfileIni, GarbageFileNeverBreaksAReadOrAWrite) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.ini");
    QByteArray junk;
    // 4096 bytes made by a fixed formula come first. Malformed lines follow: an unclosed [A, an
    // empty key, an empty [] and ]x=y.
    for (int i = 0; i < 4096; ++i) {
        junk.append(static_cast<char>((i * 7919) % 256));
    }
    put(path, junk + "\n[A\n=\n[]\n]x=y\n");
    // None of those lines counts as section A with key x. The write must still succeed, and its
    // value must read back.
    EXPECT_EQ(ProfileIni::read(path, QStringLiteral("A"), QStringLiteral("x")), QString());
    EXPECT_TRUE(ProfileIni::write(path, QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("1")));
    EXPECT_EQ(ProfileIni::read(path, QStringLiteral("A"), QStringLiteral("x")), QStringLiteral("1"));
}

TEST(ProfileIni, ReadOnlyFileOrFolderRefusesAndKeepsTheFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.ini");
    put(path, "[A]\nx=1\n");
    ::chmod(QFile::encodeName(path).constData(), 0444);
    // A file with mode 0444 is refused and left unchanged.
    EXPECT_FALSE(ProfileIni::write(path, QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2")));
    EXPECT_EQ(contents(path), QByteArray("[A]\nx=1\n"));

    ::chmod(QFile::encodeName(path).constData(), 0644);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0555);
    // The file is writable again but its folder is 0555, and the write must still fail and leave
    // the file as it was. The folder's mode is restored afterwards so that the temporary folder
    // can be removed.
    EXPECT_FALSE(ProfileIni::write(path, QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2")));
    EXPECT_EQ(contents(path), QByteArray("[A]\nx=1\n"));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
}

TEST(ProfileIni, WrittenFileIsTheUsersAloneAndNoTemporaryStays) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.ini");
    ASSERT_TRUE(ProfileIni::write(path, QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("1")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The permission bits must be exactly 0600: read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("t.ini")});
}
