// Core.dll's listener, loaded as the program loads it, delivering into a real message window; the
// listener on its own with short limits; and how it tells who is at the other end.
#include "CaptureListener.h"
#include "PeerOwner.h"
#include "core/detect/frmMessage.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Core.dll as the program loads it; the listener takes any free port.
class CoreLibrary {
public:
    // The port variable is set before the library is loaded and started, and the destructor
    // removes it only after EndHook has run.
    CoreLibrary() {
        ::setenv("VIDTRAWL_CAPTURE_PORT", "0", 1);
        // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails
        // here rather than on a later call; RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        m_handle = ::dlopen(VIDTRAWL_PROGRAM_DIR "/Core.dll", RTLD_NOW | RTLD_LOCAL);
        if (m_handle) {
            // Each pointer stays null when its symbol is absent, and ok() reports whether all
            // three were found.
            start = reinterpret_cast<void (*)(std::uint32_t)>(::dlsym(m_handle, "StartHook"));
            end = reinterpret_cast<void (*)()>(::dlsym(m_handle, "EndHook"));
            port = reinterpret_cast<std::uint16_t (*)()>(::dlsym(m_handle, "CapturePort"));
        }
    }
    // end points into the library, so it has to be called before dlclose unloads that code.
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

    // Takes a process id; the fixture passes its own pid.
    void (*start)(std::uint32_t) = nullptr;
    void (*end)() = nullptr;
    // Returns 0 while no listener runs, as the start/end test expects after EndHook.
    std::uint16_t (*port)() = nullptr;

private:
    void *m_handle = nullptr;
};

// status stays 0 when no complete answer arrived in time; closed is set when the answer carries a
// Connection: close header.
struct Reply {
    int status = 0;
    QByteArray body;
    bool closed = false;
};

// Sends raw bytes and reads one answer (status line, headers, body by Content-Length) while the
// event loop runs, so the message window can take what the listener forwards.
Reply exchange(QTcpSocket &s, const QByteArray &request) {
    // Flushing pushes the bytes out before the wait starts polling for the answer.
    s.write(request);
    s.flush();
    QByteArray in;
    Reply r;
    const bool done = QTest::qWaitFor(
        [&] {
            in += s.readAll();
            // Until the blank line that ends the headers arrives, keep waiting, unless the peer
            // has already hung up.
            const qsizetype headEnd = in.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return s.state() == QAbstractSocket::UnconnectedState;
            }
            qsizetype length = 0;
            for (const QByteArray &line : in.left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    // "content-length:" is 15 characters long, so mid(15) leaves the number,
                    // possibly with surrounding spaces.
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            // Done once the headers, the four-byte separator and the declared body are all in;
            // with no Content-Length the body counts as empty.
            return in.size() >= headEnd + 4 + length;
        },
        5000);
    // On timeout the Reply keeps status 0, which fails any status check.
    if (!done) {
        return r;
    }
    // In "HTTP/1.1 204 No Content" the code starts at offset 9 and is three digits, giving 204.
    r.status = in.mid(9, 3).toInt();
    r.body = in.mid(in.indexOf("\r\n\r\n") + 4);
    // The match is case-sensitive and looks anywhere in the received bytes.
    r.closed = in.contains("Connection: close");
    return r;
}

// headers must already end each line with CRLF; Content-Length is always set to the real body
// size.
QByteArray post(const QByteArray &headers, const QByteArray &body) {
    return "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// An extension Origin together with this custom header is what the listener accepts; either one
// alone is refused with 403 in the table below.
const QByteArray kExtension =
    "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\nX-Vidtrawl-Capture: 1\r\n";
// The listener forwards the request body unchanged, so this is also the text the window's
// mOnPacket signal should carry.
const QByteArray kMessage = "GET /v/a.flv HTTP/1.1\r\nHost: quillo.com\r\n\r\n";

class CaptureListenerTest : public ::testing::Test {
protected:
    // The window is created before StartHook, since without a window the listener answers 503; a
    // zero port after start means nothing is listening.
    void SetUp() override {
        ASSERT_TRUE(core.ok()) << ::dlerror();
        window = std::make_unique<frmMessage>();
        core.start(static_cast<std::uint32_t>(::getpid()));
        ASSERT_NE(core.port(), 0);
    }
    // Blocks for up to three seconds for the connection; a failure is recorded but the socket is
    // still returned.
    std::unique_ptr<QTcpSocket> connectToListener() {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QStringLiteral("127.0.0.1"), core.port());
        EXPECT_TRUE(s->waitForConnected(3000));
        return s;
    }

    // Declared before window, so the window is destroyed first and the library's EndHook and
    // dlclose run last.
    CoreLibrary core;
    std::unique_ptr<frmMessage> window;
};

// status is the expected HTTP code; delivered says whether exactly one packet must reach the
// window.
struct Case {
    const char *name;
    QByteArray request;
    int status;
    bool delivered;
};

class ListenerTable : public CaptureListenerTest, public ::testing::WithParamInterface<Case> {};

// The spy is attached before connecting, so a signal emitted during the exchange is not missed.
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
        // A short wait gives a late delivery time to show up before zero packets are asserted.
        QTest::qWait(50);
        EXPECT_EQ(packets.size(), 0);
    }
}

// Only the extension origins that also send the capture header get 204; a page's form post, a
// fetch and the CORS preflight are all refused with 403. Chunked bodies get 411, and the 10 MiB
// declared length is refused with 413 after only 4096 bytes are sent, so the limit is judged from
// the header. The final lambda names each instance after its name field.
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

// Three requests go over one socket: each must get 204 without Connection: close, and the packets
// must arrive in order, the third being "message 2".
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

// Two more StartHook calls with the same pid must leave the first listener and its port in place.
TEST_F(CaptureListenerTest, RepeatedStartsKeepOneListenerAndEndStopsIt) {
    const std::uint16_t port = core.port();
    core.start(static_cast<std::uint32_t>(::getpid()));
    core.start(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(core.port(), port);
    auto s = connectToListener();
    EXPECT_EQ(exchange(*s, post(kExtension, kMessage)).status, 204);

    core.end();
    // After EndHook the reported port drops to 0.
    EXPECT_EQ(core.port(), 0);
    QTcpSocket refused;
    refused.connectToHost(QStringLiteral("127.0.0.1"), port);
    // The old port either refuses the connection or, if something accepts it, sends nothing within
    // 200 ms.
    EXPECT_FALSE(refused.waitForConnected(1000) && refused.waitForReadyRead(200));
    core.end(); // stopping a stopped listener is harmless

    // A fresh start after an end must bring up a listener that answers again.
    core.start(static_cast<std::uint32_t>(::getpid()));
    ASSERT_NE(core.port(), 0);
    auto again = connectToListener();
    EXPECT_EQ(exchange(*again, post(kExtension, kMessage)).status, 204);
}

// Reads the kernel's table of TCP sockets to see which local address the listening socket is bound
// to.
TEST_F(CaptureListenerTest, ListensOnLoopbackOnly) {
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    ASSERT_TRUE(tcp.open(QIODevice::ReadOnly));
    // The port as the table prints it: four uppercase hex digits, so 17841 becomes 45B1.
    const QByteArray local = QByteArray::number(core.port(), 16).toUpper().rightJustified(4, '0');
    bool found = false;
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        // simplified collapses the runs of spaces, so f[1] is the local address:port field and
        // f[3] is the state.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && f[1].endsWith(":" + local) && f[3] == "0A") { // 0A: listening
            found = true;
            // The address must match the loopback form used in the kTcp rows below.
            EXPECT_EQ(f[1], "0100007F:" + local);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(CaptureListenerTest, WithoutTheMessageWindowTheExtensionHearsSo) {
    // Destroying the window before the request makes the listener answer 503.
    window.reset();
    auto s = connectToListener();
    const Reply r = exchange(*s, post(kExtension, kMessage));
    EXPECT_EQ(r.status, 503);
    // Once the window is back, captures get through again.
    window = std::make_unique<frmMessage>();
    // The spy watches the new window, because the old one is gone.
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);
    auto again = connectToListener();
    EXPECT_EQ(exchange(*again, post(kExtension, kMessage)).status, 204);
    EXPECT_TRUE(QTest::qWaitFor([&] { return packets.size() == 1; }, 5000));
}

// The listener itself, built with short limits so that tests of its clocks stay short.
class OwnListenerTest : public ::testing::Test {
protected:
    // Each test builds its own listener with its own limits and the window's serverPath; port 0
    // lets it pick any free port.
    void start(CaptureLimits limits) {
        window = std::make_unique<frmMessage>();
        listener = std::make_unique<CaptureListener>(frmMessage::serverPath().toStdString(), limits);
        ASSERT_TRUE(listener->start(0));
    }
    // The raw sockets are closed before the listener stops.
    void TearDown() override {
        for (int fd : raw) {
            ::close(fd);
        }
        if (listener) {
            listener->stop();
        }
    }
    // A plain socket, non-blocking once connected. rcvbuf: a small receive buffer, for a client
    // that is to leave its answers unread without the kernel taking them all.
    int connectRaw(int rcvbuf = 0) {
        // The receive buffer is set before connect, as the TCP window is settled during the
        // handshake.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connect runs while the socket is still blocking, and it is made non-blocking only once
        // connected.
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a), 0) << std::strerror(errno);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        // Kept so that TearDown closes every raw socket.
        raw.push_back(fd);
        return fd;
    }
    std::unique_ptr<QTcpSocket> connectToListener() {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QStringLiteral("127.0.0.1"), listener->port());
        EXPECT_TRUE(s->waitForConnected(3000));
        return s;
    }
    // Whether the listener has closed fd (what it sent before, if anything, goes to *seen).
    static bool closedByListener(int fd, QByteArray *seen = nullptr) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                if (seen) {
                    seen->append(buffer, n);
                }
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    std::unique_ptr<frmMessage> window;
    std::unique_ptr<CaptureListener> listener;
    std::vector<int> raw;
};

// requestTime outlasts the test, so no timeout frees a slot: the capture can get in only if the
// listener evicts one of the clients holding a partial request.
TEST_F(OwnListenerTest, ACrowdOfSlowClientsDoesNotLockCapturesOut) {
    CaptureLimits limits;
    limits.requestTime = std::chrono::seconds(60); // longer than the test: only making room helps
    start(limits);
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);
    std::vector<int> slow;
    // Fills every client slot, each with a one-byte partial request.
    for (std::size_t i = 0; i < limits.maxClients; ++i) {
        slow.push_back(connectRaw());
        ASSERT_EQ(::send(slow.back(), "P", 1, MSG_NOSIGNAL), 1);
    }
    QTest::qWait(1000);
    for (int fd : slow) {
        // After a second, every slow client sends one more byte, so none of them is idle when the
        // capture arrives.
        ASSERT_EQ(::send(fd, "O", 1, MSG_NOSIGNAL), 1);
    }
    QTest::qWait(100);

    auto s = connectToListener();
    EXPECT_EQ(exchange(*s, post(kExtension, kMessage)).status, 204);
    ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() == 1; }, 2000));
    EXPECT_EQ(packets.at(0).at(0).toString(), QString::fromUtf8(kMessage));
    // The room was made by the oldest of the crowd, and by it alone.
    EXPECT_TRUE(closedByListener(slow.front()));
    for (std::size_t i = 1; i < slow.size(); ++i) {
        EXPECT_FALSE(closedByListener(slow[i])) << i;
    }
}

// A two-second requestTime keeps the listener's own timeout short for this test.
TEST_F(OwnListenerTest, AClientThatLeavesItsAnswersUnreadIsNotReadFurther) {
    CaptureLimits limits;
    limits.requestTime = std::chrono::seconds(2);
    start(limits);
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);
    // Asks for a one-byte receive buffer; the kernel applies its own minimum, so the answers soon
    // fill it and stay unread.
    const int fd = connectRaw(1);
    std::string stream;
    // 20000 pipelined captures, each with the one-byte body "x".
    for (int i = 0; i < 20000; ++i) {
        stream += post(kExtension, "x").toStdString();
    }
    // Writes what the listener (and the kernel between us) takes, until it takes nothing more.
    std::size_t written = 0;
    // Sending stops once 500 ms pass without any byte being accepted, meaning the listener has
    // stopped reading and the buffers in between are full.
    auto progress = std::chrono::steady_clock::now();
    while (written < stream.size() &&
           std::chrono::steady_clock::now() - progress < std::chrono::milliseconds(500)) {
        const ssize_t n =
            ::send(fd, stream.data() + written, stream.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            progress = std::chrono::steady_clock::now();
        } else {
            // The wait also runs the event loop, so deliveries to the window go on meanwhile.
            QTest::qWait(10);
        }
    }
    QTest::qWait(200);
    EXPECT_GT(packets.size(), 0);     // it was served until its answers piled up,
    EXPECT_LT(packets.size(), 20000); // and not read further
    // One read's worth of requests and the answers it may leave unread, not its 20,000 answers.
    EXPECT_LT(listener->mostHeldForOneClient(), limits.maxUnsentReplies + 64 * 1024 + 4096);

    // Another client is heard all the same (what the first one sent before may still be arriving
    // around its message on a slow machine).
    const qsizetype before = packets.size();
    // A second client must still get 204 while the first one sits blocked.
    auto s = connectToListener();
    EXPECT_EQ(exchange(*s, post(kExtension, kMessage)).status, 204);
    // Looks only at packets after the count taken before, and for kMessage among them, since late
    // "x" packets from the first client may come in around it.
    const auto heard = [&] {
        for (qsizetype i = before; i < packets.size(); ++i) {
            if (packets.at(i).at(0).toString() == QString::fromUtf8(kMessage)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(heard, 2000));
}

TEST_F(OwnListenerTest, ARequestHasItsTimeFromTheAcceptHoweverSteadilyItTrickles) {
    CaptureLimits limits;
    // One second for each request, counted from the accept.
    limits.requestTime = std::chrono::milliseconds(1000);
    start(limits);
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);

    // A kept connection may pause between requests: the clock runs for a request under way.
    auto kept = connectToListener();
    // The pause of 1.5 seconds is longer than requestTime, yet the second request on the kept
    // connection still succeeds.
    EXPECT_EQ(exchange(*kept, post(kExtension, kMessage)).status, 204);
    QTest::qWait(1500);
    EXPECT_EQ(exchange(*kept, post(kExtension, kMessage)).status, 204);

    const std::string request = post(kExtension, kMessage).toStdString();
    // One byte every 100 ms keeps data flowing, yet the whole request would need several seconds,
    // well past the one-second limit.
    const int fd = connectRaw();
    const auto began = std::chrono::steady_clock::now();
    QByteArray seen;
    std::size_t sent = 0;
    while (!closedByListener(fd, &seen) && sent < request.size()) {
        // A guard: if the listener never closes the connection, the test fails after three seconds
        // instead of hanging.
        ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
        ::send(fd, request.data() + sent++, 1, MSG_NOSIGNAL); // a byte every 100 ms
        QTest::qWait(100);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    // The connection must be closed before the whole request got through.
    EXPECT_LT(sent, request.size());
    // The close must not come early: 900 ms leaves 100 ms of slack for timing.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // The listener may close without an answer, or with a 408.
    EXPECT_TRUE(seen.isEmpty() || seen.startsWith("HTTP/1.1 408 ")) << seen.toStdString();
    QTest::qWait(50);
    // Only the kept connection's two captures were delivered; the trickled request was not.
    EXPECT_EQ(packets.size(), 2);
}

TEST_F(OwnListenerTest, AnotherUsersProgramIsRefusedBeforeItIsRead) {
    // Switching the client to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    start({});
    QSignalSpy packets(window.get(), &frmMessage::mOnPacket);
    const std::string request = post(kExtension, kMessage).toStdString();
    const std::uint16_t port = listener->port();
    // The child connects as another user; the parent checks its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody: only system calls from here on, as the other threads' locks stayed behind.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        // Each failing step exits with its own code (2 to 5), which the parent prints in its
        // status message.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ||
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            ::_exit(3);
        }
        // Exactly 12 bytes are read, the length of "HTTP/1.1 403"; a close or error before that
        // exits with 4.
        char reply[13] = {};
        std::size_t got = 0;
        while (got < 12) {
            const ssize_t n = ::recv(fd, reply + got, 12 - got, 0);
            if (n <= 0) {
                ::_exit(4);
            }
            got += static_cast<std::size_t>(n);
        }
        ::_exit(std::memcmp(reply, "HTTP/1.1 403", 12) == 0 ? 0 : 5);
    }
    int status = -1;
    // Polls with WNOHANG so the event loop keeps running, and the listener can serve the child
    // meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    QTest::qWait(100);
    // The refusal must come before anything is read and delivered, so the window sees no packet.
    EXPECT_EQ(packets.size(), 0);

    // The user's own client still gets through.
    auto s = connectToListener();
    // The test's own user, with the same request, still gets 204.
    EXPECT_EQ(exchange(*s, post(kExtension, kMessage)).status, 204);
}

// text is a socket table in the kernel's printed format; owner is nullopt when no row of the table
// belongs to the client.
struct OwnerCase {
    const char *name;
    std::string_view text;
    sockaddr_storage peer;
    sockaddr_storage local; // the listener's end
    std::optional<uid_t> owner;
};

// Builds an IPv4 address with the port in network byte order, for the table cases.
sockaddr_storage v4(const char *address, std::uint16_t port) {
    sockaddr_storage s{};
    auto *a = reinterpret_cast<sockaddr_in *>(&s);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a->sin_addr);
    return s;
}

// The IPv6 counterpart of v4, also used for the IPv4-mapped peer.
sockaddr_storage v6(const char *address, std::uint16_t port) {
    sockaddr_storage s{};
    auto *a = reinterpret_cast<sockaddr_in6 *>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a->sin6_addr);
    return s;
}

// The listener's end that most cases pass as local.
const sockaddr_storage kUs = v4("127.0.0.1", 17841);

// As this machine prints them: we listen on 127.0.0.1:17841 (45B1); clients on ports 54321 (D431)
// and up. Row 1 is our own end of the first connection, the client's row with the ports swapped.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:45B1 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41230 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:45B1 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 41240 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:45B1 01 00000000:00000000 00:00000000 00000000  1001        0 41239 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:45B1 01 00000000:00000000 00:00000000 00000000  1000        0 41241 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   4: 0100007F:D433 0100007F:45B1 06 00000000:00000000 03:00000F2C 00000000     0        0 0 3 "
    "0000000000000000\n"
    "   5: 0100007F:45B1 0100007F:D434 01 00000000:00000000 00:00000000 00000000  1000        0 41250 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   6: 0200007F:D435 0100007F:45B1 01 00000000:00000000 00:00000000 00000000  1003        0 41251 1 "
    "0000000000000000 20 4 30 10 -1\n";

constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:45B1 01 "
    "00000000:00000000 00:00000000 00000000  1002        0 51239 1 0000000000000000 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:D436 00000000000000000000000001000000:45B1 01 "
    "00000000:00000000 00:00000000 00000000  1004        0 51240 1 0000000000000000 20 4 30 10 -1\n";

class OwnerTable : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerTable, FindsTheClientsRow) {
    // Addresses in the table are printed in host byte order, so the expected owners hold only on a
    // little-endian machine.
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the rows are as a little-endian machine prints them";
    }
    const OwnerCase &c = GetParam();
    // ownerOf has to find the client's own row for the peer and local pair, not the listener's end
    // of the same connection.
    EXPECT_EQ(PeerOwner::ownerOf(c.text, c.peer, c.local), c.owner);
}

// AmongOthers must pick row 2 (uid 1001) and not row 1, the listener's end of that connection with
// uid 1000. ClosedByItsProgram matches row 4, which carries no owner.
// OnlyOurEndWithThePortsSwapped has only row 5, the listener's side. OtherLoopbackAddress finds
// row 6, whose client is on a different loopback address. MappedPeer shows that an IPv4-mapped
// IPv6 peer matches the same row as the plain IPv4 one.
INSTANTIATE_TEST_SUITE_P(
    Rows, OwnerTable,
    ::testing::Values(
        OwnerCase{"AmongOthers", kTcp, v4("127.0.0.1", 54321), kUs, 1001u},
        OwnerCase{"AnotherClient", kTcp, v4("127.0.0.1", 54322), kUs, 1000u},
        OwnerCase{"ClosedByItsProgram", kTcp, v4("127.0.0.1", 54323), kUs, std::nullopt},
        OwnerCase{"OnlyOurEndWithThePortsSwapped", kTcp, v4("127.0.0.1", 54324), kUs, std::nullopt},
        OwnerCase{"Missing", kTcp, v4("127.0.0.1", 54399), kUs, std::nullopt},
        OwnerCase{"OtherAddress", kTcp, v4("127.0.0.2", 54321), kUs, std::nullopt},
        OwnerCase{"OtherLoopbackAddress", kTcp, v4("127.0.0.2", 54325), kUs, 1003u},
        OwnerCase{"OtherListener", kTcp, v4("127.0.0.1", 54321), v4("127.0.0.1", 17842), std::nullopt},
        OwnerCase{"HeaderOnly", kTcp.substr(0, kTcp.find('\n') + 1), v4("127.0.0.1", 54321), kUs,
                  std::nullopt},
        OwnerCase{"DualStackClientOfAnIpv4Listener", kTcp6, v4("127.0.0.1", 54321), kUs, 1002u},
        OwnerCase{"MappedPeer", kTcp, v6("::ffff:127.0.0.1", 54321), kUs, 1001u},
        OwnerCase{"Ipv6Loopback", kTcp6, v6("::1", 54326), v6("::1", 17841), 1004u}),
    [](const ::testing::TestParamInfo<OwnerCase> &p) { return std::string(p.param.name); });

} // namespace
