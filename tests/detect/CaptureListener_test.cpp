// Core.dll's listener, loaded as the program loads it, delivering into a real message window.
#include "core/detect/frmMessage.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Core.dll as the program loads it; the listener takes any free port.
class CoreLibrary {
public:
    CoreLibrary() {
        ::setenv("VIDTRAWL_CAPTURE_PORT", "0", 1);
        m_handle = ::dlopen(VIDTRAWL_PROGRAM_DIR "/Core.dll", RTLD_NOW | RTLD_LOCAL);
        if (m_handle) {
            start = reinterpret_cast<void (*)(std::uint32_t)>(::dlsym(m_handle, "StartHook"));
            end = reinterpret_cast<void (*)()>(::dlsym(m_handle, "EndHook"));
            port = reinterpret_cast<std::uint16_t (*)()>(::dlsym(m_handle, "CapturePort"));
        }
    }
    ~CoreLibrary() {
        if (end) {
            end();
        }
        if (m_handle) {
            ::dlclose(m_handle);
        }
        ::unsetenv("VIDTRAWL_CAPTURE_PORT");
    }
    bool ok() const { return start && end && port; }

    void (*start)(std::uint32_t) = nullptr;
    void (*end)() = nullptr;
    std::uint16_t (*port)() = nullptr;

private:
    void *m_handle = nullptr;
};

struct Reply {
    int status = 0;
    QByteArray body;
    bool closed = false;
};

// Sends raw bytes and reads one answer (status line, headers, body by Content-Length) while the
// event loop runs, so the message window can take what the listener forwards.
Reply exchange(QTcpSocket &s, const QByteArray &request) {
    s.write(request);
    s.flush();
    QByteArray in;
    Reply r;
    const bool done = QTest::qWaitFor(
        [&] {
            in += s.readAll();
            const qsizetype headEnd = in.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return s.state() == QAbstractSocket::UnconnectedState;
            }
            qsizetype length = 0;
            for (const QByteArray &line : in.left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            return in.size() >= headEnd + 4 + length;
        },
        5000);
    if (!done) {
        return r;
    }
    r.status = in.mid(9, 3).toInt();
    r.body = in.mid(in.indexOf("\r\n\r\n") + 4);
    r.closed = in.contains("Connection: close");
    return r;
}

QByteArray post(const QByteArray &headers, const QByteArray &body) {
    return "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const QByteArray kExtension =
    "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\nX-Vidtrawl-Capture: 1\r\n";
const QByteArray kMessage = "GET /v/a.flv HTTP/1.1\r\nHost: quillo.com\r\n\r\n";

class CaptureListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(core.ok()) << ::dlerror();
        window = std::make_unique<frmMessage>();
        core.start(static_cast<std::uint32_t>(::getpid()));
        ASSERT_NE(core.port(), 0);
    }
    std::unique_ptr<QTcpSocket> connectToListener() {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QStringLiteral("127.0.0.1"), core.port());
        EXPECT_TRUE(s->waitForConnected(3000));
        return s;
    }

    CoreLibrary core;
    std::unique_ptr<frmMessage> window;
};

struct Case {
    const char *name;
    QByteArray request;
    int status;
    bool delivered;
};

class ListenerTable : public CaptureListenerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ListenerTable, AcceptsTheExtensionOnly) {
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);
    auto s = connectToListener();
    const Reply r = exchange(*s, GetParam().request);
    EXPECT_EQ(r.status, GetParam().status) << r.body.toStdString();
    if (GetParam().delivered) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() == 1; }, 5000));
        EXPECT_EQ(packets.at(0).at(0).toString(), QString::fromUtf8(kMessage));
    } else {
        EXPECT_FALSE(r.body.isEmpty()); // a refusal says why
        QTest::qWait(50);
        EXPECT_EQ(packets.size(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ListenerTable,
    ::testing::Values(
        Case{"ChromiumExtension", post(kExtension, kMessage), 204, true},
        Case{"FirefoxExtension",
             post("Origin: moz-extension://2b4f3c1e-7d0a-4f55-9a53-1c2d3e4f5a6b\r\nX-Vidtrawl-Capture: 1\r\n",
                  kMessage),
             204, true},
        Case{"WebPageFormPost",
             post("Origin: http://evil.example\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                  "a=" + kMessage),
             403, false},
        Case{"WebPageFetch", post("Origin: https://evil.example\r\nContent-Type: text/plain\r\n", kMessage),
             403, false},
        Case{"Preflight",
             "OPTIONS /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
             "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: "
             "x-vidtrawl-capture\r\n\r\n",
             403, false},
        Case{"NoCaptureHeader", post("Origin: chrome-extension://abc\r\n", kMessage), 403, false},
        Case{"NoOrigin", post("X-Vidtrawl-Capture: 1\r\n", kMessage), 403, false},
        Case{"Get", "GET /capture HTTP/1.1\r\n" + kExtension + "\r\n", 405, false},
        Case{"OtherPath", "POST /other HTTP/1.1\r\n" + kExtension + "Content-Length: 1\r\n\r\nx", 404, false},
        Case{"Chunked",
             "POST /capture HTTP/1.1\r\n" + kExtension +
                 "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
             411, false},
        Case{"TooLarge",
             "POST /capture HTTP/1.1\r\n" + kExtension + "Content-Length: 10485760\r\n\r\n" +
                 QByteArray(4096, 'x'),
             413, false},
        Case{"NotUtf8", post(kExtension, "GET /\xff HTTP/1.1\r\n\r\n"), 400, false},
        Case{"Garbage", "\x16\x03\x01\x02\x01\x01\x01\x01\xfc\x03\x03\r\n\r\n", 400, false}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

TEST_F(CaptureListenerTest, KeepsTheConnectionForTheNextCapture) {
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);
    auto s = connectToListener();
    for (int i = 0; i < 3; ++i) {
        const Reply r = exchange(*s, post(kExtension, "message " + QByteArray::number(i)));
        EXPECT_EQ(r.status, 204);
        EXPECT_FALSE(r.closed);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() == 3; }, 5000));
    EXPECT_EQ(packets.at(2).at(0).toString(), QStringLiteral("message 2"));
}

TEST_F(CaptureListenerTest, RepeatedStartsKeepOneListenerAndEndStopsIt) {
    const std::uint16_t port = core.port();
    core.start(static_cast<std::uint32_t>(::getpid()));
    core.start(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(core.port(), port);
    auto s = connectToListener();
    EXPECT_EQ(exchange(*s, post(kExtension, kMessage)).status, 204);

    core.end();
    EXPECT_EQ(core.port(), 0);
    QTcpSocket refused;
    refused.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_FALSE(refused.waitForConnected(1000) && refused.waitForReadyRead(200));
    core.end(); // stopping a stopped listener is harmless

    core.start(static_cast<std::uint32_t>(::getpid()));
    ASSERT_NE(core.port(), 0);
    auto again = connectToListener();
    EXPECT_EQ(exchange(*again, post(kExtension, kMessage)).status, 204);
}

TEST_F(CaptureListenerTest, ListensOnLoopbackOnly) {
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    ASSERT_TRUE(tcp.open(QIODevice::ReadOnly));
    const QByteArray local = QByteArray::number(core.port(), 16).toUpper().rightJustified(4, '0');
    bool found = false;
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && f[1].endsWith(":" + local) && f[3] == "0A") { // 0A: listening
            found = true;
            EXPECT_EQ(f[1], "0100007F:" + local);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(CaptureListenerTest, WithoutTheMessageWindowTheExtensionHearsSo) {
    window.reset();
    auto s = connectToListener();
    const Reply r = exchange(*s, post(kExtension, kMessage));
    EXPECT_EQ(r.status, 503);
    // Once the window is back, captures get through again.
    window = std::make_unique<frmMessage>();
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);
    auto again = connectToListener();
    EXPECT_EQ(exchange(*again, post(kExtension, kMessage)).status, 204);
    EXPECT_TRUE(QTest::qWaitFor([&] { return packets.size() == 1; }, 5000));
}

} // namespace
