// The message window: its server, the framing of what writers send, and who may write.
#include "core/detect/FrameReader.h"
#include "core/detect/frmMessage.h"
#include "core/platform/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

// header() returns the length prefix for a body of that size. Its first four bytes are taken and
// the body is appended, so frame("") is a header alone.
QByteArray frame(const QByteArray &body) {
    const std::string h = FrameReader::header(static_cast<std::uint32_t>(body.size()));
    return QByteArray(h.data(), 4) + body;
}

// Connects a new writer to the window's socket; a failed connection is reported, but the socket is
// still returned.
std::unique_ptr<QLocalSocket> writer() {
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(frmMessage::serverPath());
    EXPECT_TRUE(s->waitForConnected(3000));
    return s;
}

// flush pushes the bytes out without waiting for the window to read them.
void send(QLocalSocket &s, const QByteArray &bytes) {
    s.write(bytes);
    s.flush();
}

// Besides the name, the test checks the socket node itself: it is a socket, has no permission bits
// for group or others, and belongs to the running user.
TEST(frmMessage, ListensUnderItsCaptionForTheUserAlone) {
    frmMessage window;
    EXPECT_EQ(window.Caption(), QStringLiteral("PSnifferVC_SnifferVC_frmMessage"));
    EXPECT_TRUE(window.isListening());
    EXPECT_EQ(frmMessage::serverPath(),
              SingleInstance::runtimeFolder() + QStringLiteral("/PSnifferVC_SnifferVC_frmMessage"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(frmMessage::serverPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "group or others may reach the message window";
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(frmMessage, EachMessageReplacesTheTextAndRaisesTheEvent) {
    frmMessage window;
    QSignalSpy packets(&window, &frmMessage::mOnPacket);
    auto s = writer();
    const QByteArray a = "GET /v/a.flv HTTP/1.1\r\nHost: quillo.com\r\n\r\n";
    const QByteArray b = "HTTP/1.1 302 Found\r\nLocation: http://quillo.com/b.mp4\r\n\r\n";
    // Four frames: a, b twice and an empty body, so both a repeated text and an empty text must be
    // raised.
    const QByteArray stream = frame(a) + frame(b) + frame(b) + frame(QByteArray());
    // Sent in uneven pieces: the framing, not the writes, decides where a message ends.
    for (qsizetype i = 0; i < stream.size(); i += 5) {
        send(*s, stream.mid(i, 5));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() == 4; }, 5000)) << packets.size();
    EXPECT_EQ(packets.at(0).at(0).toString(), QString::fromUtf8(a));
    EXPECT_EQ(packets.at(1).at(0).toString(), QString::fromUtf8(b));
    EXPECT_EQ(packets.at(2).at(0).toString(), QString::fromUtf8(b)); // the same text again is raised again
    EXPECT_EQ(packets.at(3).at(0).toString(), QString());
    // The window's text is that of the last message, which here is the empty one.
    EXPECT_EQ(window.txtMessage(), QString());
}

struct BadStream {
    const char *name;
    QByteArray bytes;
};

class BadFrames : public ::testing::TestWithParam<BadStream> {};

// A bad frame ends that writer's connection only: another writer goes on, and so does the window.
TEST_P(BadFrames, CloseThatConnectionOnly) {
    frmMessage window;
    QSignalSpy packets(&window, &frmMessage::mOnPacket);
    auto bad = writer();
    auto good = writer();
    send(*bad, frame("before") + GetParam().bytes + frame("after"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bad->state() == QLocalSocket::UnconnectedState; }, 5000));
    send(*good, frame("still here"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() == 2; }, 5000));
    EXPECT_EQ(packets.at(0).at(0).toString(), QStringLiteral("before"));
    EXPECT_EQ(packets.at(1).at(0).toString(), QStringLiteral("still here"));
    EXPECT_TRUE(window.isListening());
}

// Two length headers the window refuses, one of them with a body behind it, and a correctly framed
// body that is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrames,
    ::testing::Values(BadStream{"Oversized", QByteArray("\x00\x10\x00\x01", 4) + QByteArray(64, 'x')},
                      BadStream{"TenMebibytes", QByteArray("\x00\xa0\x00\x00", 4) + QByteArray(1 << 20, 'x')},
                      BadStream{"NotUtf8", frame("\xc3\x28")}),
    [](const ::testing::TestParamInfo<BadStream> &p) { return std::string(p.param.name); });

// A handler that lets events run does not get the same writer's next message inside it: messages
// of one writer arrive one after the other, in order.
TEST(frmMessage, OneWritersMessagesDoNotNest) {
    // The handler calls processEvents, so if a second message from the same writer were delivered
    // inside it, depth would reach 2. All 200 frames go out in one write, and their order is
    // checked as well.
    frmMessage window;
    int depth = 0;
    int deepest = 0;
    QStringList seen;
    QObject::connect(&window, &frmMessage::mOnPacket, [&](const QString &text) {
        ++depth;
        deepest = std::max(deepest, depth);
        seen << text;
        QCoreApplication::processEvents();
        --depth;
    });
    auto s = writer();
    QByteArray stream;
    for (int i = 0; i < 200; ++i) {
        stream += frame(QByteArray::number(i));
    }
    send(*s, stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 200; }, 5000));
    EXPECT_EQ(deepest, 1);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[i], QString::number(i));
    }
}

// A writer that floods the window does not keep other events waiting until it stops.
TEST(frmMessage, OtherEventsRunDuringAFlood) {
    // A zero-delay timer started at the first message must run before all 5000 messages are
    // handled. That only happens if the window returns to the event loop between messages.
    frmMessage window;
    constexpr int kMessages = 5000;
    int received = 0;
    int receivedWhenTimerRan = -1;
    QObject::connect(&window, &frmMessage::mOnPacket, [&](const QString &) {
        if (++received == 1) {
            QTimer::singleShot(0, [&] { receivedWhenTimerRan = received; });
        }
    });
    auto s = writer();
    QByteArray stream;
    // Every message is the same small request; only the number of messages matters here.
    const QByteArray body = "GET /rejected/by/keyword.js HTTP/1.1\r\nHost: example.com\r\n\r\n";
    for (int i = 0; i < kMessages; ++i) {
        stream += frame(body);
    }
    send(*s, stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received == kMessages; }, 20000)) << received;
    EXPECT_GT(receivedWhenTimerRan, 0);
    EXPECT_LT(receivedWhenTimerRan, kMessages);
}

// After Unload the caption is empty, the server is gone and a new writer cannot connect within 500
// ms; a second Unload must do nothing.
TEST(frmMessage, UnloadStopsTheServer) {
    frmMessage window;
    window.Unload();
    EXPECT_TRUE(window.Caption().isEmpty());
    EXPECT_FALSE(window.isListening());
    QLocalSocket s;
    s.connectToServer(frmMessage::serverPath());
    EXPECT_FALSE(s.waitForConnected(500));
    window.Unload(); // twice is harmless
}

// Closing the window while one of its messages is being handled leaves nothing dangling.
TEST(frmMessage, UnloadDuringAHandler) {
    // The handler closes the window and lets events run; the second frame, "two", must never reach
    // it. The window is destroyed afterwards while the writer is still connected.
    auto window = std::make_unique<frmMessage>();
    int handled = 0;
    QObject::connect(window.get(), &frmMessage::mOnPacket, [&](const QString &) {
        ++handled;
        window->Unload();
        QCoreApplication::processEvents();
    });
    auto s = writer();
    send(*s, frame("one") + frame("two"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 1; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(handled, 1);
    window.reset();
}

} // namespace
