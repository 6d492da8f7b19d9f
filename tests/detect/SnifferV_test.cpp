// The adapter capture control: created and released with the main window, idle for the run.
#include "core/detect/SnifferV.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Restores the process's working folder on scope exit, because the control under test changes it.
class CurrentFolder {
public:
    CurrentFolder() : m_saved(QDir::currentPath()) {}
    ~CurrentFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

// Starting from the root folder shows that the control itself moves the working folder to the
// program path it is given. With no library there, it keeps TimeOut 2000 and zero adapters and is
// not sniffing.
TEST(SnifferV, WithoutTheLibraryItStaysIdleInTheProgramFolder) {
    CurrentFolder keep;
    QTemporaryDir program;
    QDir::setCurrent(QDir::rootPath());
    {
        SnifferV control(program.path() + QLatin1Char('/'));
        EXPECT_EQ(control.TimeOut, 2000);
        EXPECT_EQ(control.AdapterCount, 0);
        EXPECT_FALSE(control.Sniffering);
        EXPECT_EQ(QDir::currentPath(), QDir(program.path()).canonicalPath());
    }
}

// The library is copied under the file name the control loads from its program folder. The test's
// own dlopen of that file shares the loaded copy, so FakePcapWatchEnd can point it at ended, and
// the end call made on destruction is visible after the block.
TEST(SnifferV, AsksTheLibraryForItsAdaptersAndEndsIt) {
    CurrentFolder keep;
    QTemporaryDir program;
    ASSERT_TRUE(QFile::copy(QStringLiteral(VIDTRAWL_FAKES_DIR "/FakePcap.so"),
                            program.filePath(QStringLiteral("VBPCAP.DLL"))));
    const QByteArray path = QFile::encodeName(program.filePath(QStringLiteral("VBPCAP.DLL")));
    // Held open here too, so the count survives the control's dlclose.
    void *handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    int ended = 0;
    reinterpret_cast<void (*)(int *)>(::dlsym(handle, "FakePcapWatchEnd"))(&ended);
    {
        SnifferV control(program.path() + QLatin1Char('/'));
        EXPECT_EQ(control.AdapterCount, 3);
        EXPECT_EQ(ended, 0);
    }
    // Exactly one end call, made when the control left scope.
    EXPECT_EQ(ended, 1);
    ::dlclose(handle);
}

// A file with the expected name that is not a library fails to load, and the control falls back to
// zero adapters.
TEST(SnifferV, ABrokenLibraryIsHarmless) {
    CurrentFolder keep;
    QTemporaryDir program;
    QFile junk(program.filePath(QStringLiteral("VBPCAP.DLL")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    SnifferV control(program.path() + QLatin1Char('/'));
    EXPECT_EQ(control.AdapterCount, 0);
}

} // namespace
