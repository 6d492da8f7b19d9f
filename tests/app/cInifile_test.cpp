/*
 * Tests cInifile, which reads and writes one setting chosen by its Path, Section and Key fields.
 * Value falls back to Default, and a write reports success only through LastResult.
 */
#include "core/settings/cInifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(cInifile, ReadsDefaultForMissingKeyAndStripsNulOnWrite) {
    QTemporaryDir dir;
    cInifile ini;
    ini.Path = dir.path() + QStringLiteral("/s.ini");
    ini.Section = QStringLiteral("Download");
    ini.Key = QStringLiteral("Download immediately");
    // With no Default set, a key that was never written reads back as an empty text.
    EXPECT_EQ(ini.Value(), QString());
    ini.Default = QStringLiteral("dflt");
    EXPECT_EQ(ini.Value(), QStringLiteral("dflt"));

    QString value = QStringLiteral("1");
    value += QChar(0);
    value += QStringLiteral("2");
    // setValue removes the NUL character from the text it is given, so "1", NUL, "2" is stored and
    // read back as "12".
    ini.setValue(value);
    EXPECT_TRUE(ini.LastResult());
    EXPECT_EQ(value, QStringLiteral("12")); // the caller's text is changed as well
    EXPECT_EQ(ini.Value(), QStringLiteral("12"));
}

TEST(cInifile, RefusedWriteIsOnlyVisibleInLastResult) {
    cInifile ini;
    ini.Path = QStringLiteral("/nonexistent-folder/for/sure/s.ini");
    ini.Section = QStringLiteral("General");
    ini.Key = QStringLiteral("k");
    // The folder does not exist, so the write fails; the only sign of this is LastResult turning
    // false.
    ini.setValue(QStringLiteral("v"));
    EXPECT_FALSE(ini.LastResult());
    EXPECT_EQ(ini.Value(), QString());
}
