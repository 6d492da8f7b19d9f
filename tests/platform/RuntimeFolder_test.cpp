#include "core/platform/RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs without XDG_RUNTIME_DIR, so the fallback folder /tmp/vidtrawl-<uid> is what counts; each
// case sets up what lies there and removes it again. A machine where that folder is in use is left
// alone.
class RuntimeFallback : public ::testing::Test {
protected:
    void SetUp() override {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) {
            GTEST_SKIP() << folder << " exists already: not touched";
        }
        saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        if (!saved.isNull()) {
            qputenv("XDG_RUNTIME_DIR", saved);
        }
        ::unlink(folder.c_str());
        ::rmdir(folder.c_str());
    }

    const std::string folder = "/tmp/vidtrawl-" + std::to_string(::getuid());
    QByteArray saved;
};

} // namespace

TEST_F(RuntimeFallback, OnlyAPrivateFolderOfTheUserIsUsed) {
    // None there: made for the user alone.
    EXPECT_EQ(RuntimeFolder::path(), folder);
    EXPECT_TRUE(RuntimeFolder::problem().empty());
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Open to others: not used, and the reason says so.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(RuntimeFolder::path(), std::string());
    EXPECT_NE(RuntimeFolder::problem().find("other users"), std::string::npos) << RuntimeFolder::problem();
    ASSERT_EQ(::rmdir(folder.c_str()), 0);

    // A link planted in its place (to a folder of the user's own, even): not used.
    QTemporaryDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().toLocal8Bit().constData(), folder.c_str()), 0);
    EXPECT_EQ(RuntimeFolder::path(), std::string());
    EXPECT_NE(RuntimeFolder::problem().find("not a folder"), std::string::npos) << RuntimeFolder::problem();
    ASSERT_EQ(::unlink(folder.c_str()), 0);

    // A plain file in its place: not used.
    QFile file(QString::fromStdString(folder));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(RuntimeFolder::path(), std::string());
}

TEST(RuntimeFolder, TheSessionsFolderComesFirst) {
    QTemporaryDir run;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", (run.path() + QStringLiteral("//./")).toLocal8Bit());
    EXPECT_EQ(RuntimeFolder::path(), run.path().toStdString());
    EXPECT_TRUE(RuntimeFolder::problem().empty());
    qputenv("XDG_RUNTIME_DIR", saved);
}
