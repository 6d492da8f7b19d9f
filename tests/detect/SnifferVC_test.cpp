// The capture control's calls into the capture library, and the hand-over of messages.
#include "core/detect/FrameReader.h"
#include "core/detect/SnifferVC.h"
#include "core/detect/frmMessage.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Path of the library every SnifferVC here is built on. FakeCore opens the same file, so the
// control's load and the helper's share one loaded copy and its counters.
const QString kFakeCore = QStringLiteral(VIDTRAWL_FAKES_DIR "/FakeCore.so");

// Keeps the stand-in loaded between controls, so its counters survive each control's dlclose.
class FakeCore {
public:
    // RTLD_NOW resolves every symbol at once. FakeCoreReset runs before any control is made, so
    // the counts read later cover only this test.
    FakeCore() : m_handle(::dlopen(VIDTRAWL_FAKES_DIR "/FakeCore.so", RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle) {
            reinterpret_cast<void (*)()>(::dlsym(m_handle, "FakeCoreReset"))();
        }
    }
    // Dropping this reference lets the library unload once every control built on it is gone too.
    ~FakeCore() {
        if (m_handle) {
            ::dlclose(m_handle);
        }
    }
    // Tests assert this first, because without a handle calls() returns all zeros.
    bool loaded() const { return m_handle != nullptr; }
    // pid is compared with this process's id whenever at least one start was counted.
    struct Calls {
        int starts = 0;
        int ends = 0;
        std::uint32_t pid = 0;
    };
    // FakeCoreCalls writes the three counters through the out-parameters. With no handle, the zero
    // defaults come back.
    Calls calls() const {
        Calls c;
        if (!m_handle) {
            return c;
        }
        reinterpret_cast<void (*)(int *, int *, std::uint32_t *)>(::dlsym(m_handle, "FakeCoreCalls"))(
            &c.starts, &c.ends, &c.pid);
        return c;
    }

private:
    // Null when dlopen failed; the constructor, destructor and calls() all check it before use.
    void *m_handle;
};

struct Case {
    const char *name;
    std::vector<bool> assignments;
    int starts; // after the assignments and the control's destruction
    int ends;
};

class SniffingTable : public ::testing::TestWithParam<Case> {};

// The control lives in an inner block, so its destruction, which the expected totals include,
// happens before the counters are read.
TEST_P(SniffingTable, EveryAssignmentCallsTheLibrary) {
    FakeCore core;
    ASSERT_TRUE(core.loaded());
    {
        SnifferVC sniffer(kFakeCore);
        EXPECT_FALSE(sniffer.Sniffing());
        for (bool on : GetParam().assignments) {
            EXPECT_TRUE(sniffer.setSniffing(on));
            EXPECT_EQ(sniffer.Sniffing(), on);
        }
    }
    const FakeCore::Calls calls = core.calls();
    EXPECT_EQ(calls.starts, GetParam().starts);
    EXPECT_EQ(calls.ends, GetParam().ends);
    // pid only carries a value once a start has been made.
    if (calls.starts > 0) {
        EXPECT_EQ(calls.pid, static_cast<std::uint32_t>(::getpid()));
    }
}

// Each false assignment ends sniffing even if it never started, so OffTwice gives 0 starts and 2
// ends. Destroying a control that is still sniffing adds one end: TrueTwice gives 2 starts and 1
// end. Destroying an idle or stopped control adds nothing, as NeverSet and OnThenOff show.
INSTANTIATE_TEST_SUITE_P(
    Assignments, SniffingTable,
    ::testing::Values(Case{"NeverSet", {}, 0, 0}, Case{"FalseWhenNeverTrue", {false}, 0, 1},
                      Case{"TrueTwice", {true, true}, 2, 1}, // the last one by destruction
                      Case{"OnThenOff", {true, false}, 1, 1}, Case{"OffTwice", {false, false}, 0, 2}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// When the library cannot load, setSniffing reports failure, yet Sniffing still reads back the
// requested value.
TEST(SnifferVC, MissingLibraryIsReportedToTheCaller) {
    SnifferVC sniffer(QStringLiteral("/nonexistent/Core.dll"));
    EXPECT_FALSE(sniffer.setSniffing(true));
    EXPECT_TRUE(sniffer.Sniffing());
}

// A FrameReader header followed by the text, written to the window's server, arrives as one
// OnPacket carrying that text, and the window keeps it as its message text.
TEST(SnifferVC, MessagesOfItsWindowBecomeOnPacket) {
    SnifferVC sniffer(kFakeCore);
    ASSERT_NE(sniffer.mfrmMessage(), nullptr);
    EXPECT_TRUE(sniffer.mfrmMessage()->isListening());
    QSignalSpy packets(&sniffer, &SnifferVC::OnPacket);
    QLocalSocket s;
    s.connectToServer(frmMessage::serverPath());
    ASSERT_TRUE(s.waitForConnected(3000));
    const QByteArray text = "GET /v/a.flv HTTP/1.1\r\nHost: quillo.com\r\n\r\n";
    // The header gives the text's length from text.size() in bytes. The text is ASCII, so bytes
    // and characters agree.
    s.write(QByteArray::fromStdString(FrameReader::header(static_cast<std::uint32_t>(text.size()))) + text);
    // qWaitFor spins the event loop, which the socket and the window's server need in order to
    // move the data.
    ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() == 1; }, 5000));
    EXPECT_EQ(packets.at(0).at(0).toString(), QString::fromUtf8(text));
    EXPECT_EQ(sniffer.mfrmMessage()->txtMessage(), QString::fromUtf8(text));
}

// Once the control is gone, nothing listens on serverPath any more, so no connection is made.
TEST(SnifferVC, DestructionUnloadsTheMessageWindow) {
    auto sniffer = std::make_unique<SnifferVC>(kFakeCore);
    sniffer.reset();
    QLocalSocket s;
    s.connectToServer(frmMessage::serverPath());
    EXPECT_FALSE(s.waitForConnected(500));
}

} // namespace
