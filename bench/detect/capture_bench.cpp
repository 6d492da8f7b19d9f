// The capture path: POST /capture to Core.dll's listener, through the message window, to the
// analysis that OnPacket runs (with its yield), timed per message. Figures:
//   - throughput with senders going as fast as they can, against the peer: the same messages
//     written straight into the message window's socket, without HTTP and Core.dll;
//   - latency (POST sent to OnPacket raised) at a sustained 5,000 messages a second;
//   - a flood of 10,000 messages a second for 10 seconds: what got through, what was turned away
//     as busy, how late a 10 ms timer of the event loop ran, and the peak memory.
#include "Corpus.h"
#include "core/detect/FrameReader.h"
#include "core/detect/TrafficAnalysis.h"
#include "core/detect/frmMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The sender threads and the event loop all stamp with this steady clock, so sent and received
// times subtract directly.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The corpus; message i is corpus message i modulo its size, tagged with i on its first header
// line. Made as it is sent, so the benchmark's own memory stays small.
class Messages {
public:
    // Each corpus message is split after its first "\r\n", so that the X-Seq line can go right
    // after the first header line.
    explicit Messages(int count) : m_count(count) {
        for (const QString &m : DetectCorpus::messages()) {
            const std::string text = m.toStdString();
            const auto eol = text.find("\r\n") + 2;
            m_parts.emplace_back(text.substr(0, eol), text.substr(eol));
        }
    }
    std::size_t size() const { return static_cast<std::size_t>(m_count); }
    // Each call builds a new string and needs a non-empty corpus. With 40 corpus messages, i = 85
    // uses message 5 and carries "X-Seq: 85".
    std::string operator[](std::size_t i) const {
        const auto &[head, rest] = m_parts[i % m_parts.size()];
        return head + "X-Seq: " + std::to_string(i) + "\r\n" + rest;
    }

private:
    int m_count;
    std::vector<std::pair<std::string, std::string>> m_parts;
};

// This reads the digits between "X-Seq: " (7 characters) and the next '\r'. In "X-Seq: 123\r\n"
// the length is 3. It returns -1 when the header is absent, so such a message is counted but gets
// no arrival stamp.
int seqOf(const QString &text) {
    const qsizetype at = text.indexOf(QStringLiteral("X-Seq: "));
    return at < 0 ? -1 : QStringView(text).mid(at + 7, text.indexOf(QLatin1Char('\r'), at) - at - 7).toInt();
}

// The program's side: the message window and the analysis run on every message it raises.
class Receiver {
public:
    // received holds one stamp slot per sequence number; a sequence number beyond its size is
    // counted but not stamped.
    explicit Receiver(std::size_t capacity) : received(capacity) {
        vFileTypes =
            QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
                           ".mp3;.wma;.mp3;.wav;")
                .split(QLatin1Char(';'));
        nFileTypes = static_cast<std::int32_t>(vFileTypes.size()) - 1;
        // The arrival stamp is taken before the analysis runs, so the latency ends when OnPacket
        // is raised, not when the analysis finishes.
        QObject::connect(&window, &frmMessage::mOnPacket, [this](const QString &text) {
            const int seq = seqOf(text);
            if (seq >= 0 && static_cast<std::size_t>(seq) < received.size()) {
                received[static_cast<std::size_t>(seq)] = nowNs();
            }
            ++count;
            // State is rebuilt for each message from members that persist across messages.
            TrafficAnalysis::State state{enabled, keyword, vSites, nSites, vFileTypes, nFileTypes, LastURL};
            TrafficAnalysis::Sniffer1_OnPacket(text, state, hooks);
        });
    }
    // This runs before every run. A stamp of 0 means not received, which latenciesMs skips, and
    // count restarts for runLoop's comparison with the expected number.
    void reset() {
        std::fill(received.begin(), received.end(), 0);
        count = 0;
    }

    frmMessage window;
    std::vector<std::int64_t> received;
    std::int64_t count = 0;

private:
    bool enabled = true;
    QString keyword = QStringLiteral("quillo");
    QStringList vSites{keyword};
    std::int32_t nSites = 0;
    QStringList vFileTypes;
    std::int32_t nFileTypes = 0;
    QString LastURL;
    // The first hook runs pending events, as the yield; the second discards the URLs it is given.
    TrafficAnalysis::Hooks hooks{[] { QCoreApplication::processEvents(); }, [](const QString &) {}};
};

int connectTcp(std::uint16_t port) {
    // The function returns -1 on failure, and sendAll then retries on its next message.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends each small request at once instead of holding it back for an
    // acknowledgement, which would inflate the latency.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool writeAll(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may write only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one answer; its status, or 0 when the connection failed.
int readReply(int fd, std::string &buffer) {
    for (;;) {
        const auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The status is read after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 204 No
            // Content" gives 204.
            const int status = std::atoi(buffer.c_str() + 9);
            std::size_t length = 0;
            const auto cl = buffer.find("Content-Length: ");
            // Only a Content-Length inside the head counts; without one the body length is 0.
            if (cl != std::string::npos && cl < end) {
                length = std::strtoul(buffer.c_str() + cl + 16, nullptr, 10);
            }
            // The whole body must be buffered: a head ending at offset 100 with length 20 needs
            // 124 bytes.
            if (buffer.size() < end + 4 + length) {
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    return 0;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            // Only this reply is erased, so any bytes past it stay in the buffer for the next
            // reply on the keep-alive connection.
            buffer.erase(0, end + 4 + length);
            return status;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return 0;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

struct SendResult {
    // These counters are atomic because four sender threads increment them while runLoop's
    // expected() reads accepted.
    std::atomic<std::int64_t> accepted{0};
    std::atomic<std::int64_t> busy{0};
    std::atomic<std::int64_t> failed{0};
};

// Senders over keep-alive connections, like the extension's fetches. rate 0: as fast as they can.
void sendAll(std::uint16_t port, const Messages &bodies, std::vector<std::int64_t> &sent, int threads,
             double rate, SendResult &result) {
    std::vector<std::thread> pool;
    // Every thread paces from the same instant, set 1 ms ahead so the threads are spawned before
    // it.
    const std::int64_t start = nowNs() + 1000000;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            int fd = connectTcp(port);
            std::string buffer;
            // Thread t sends messages t, t+threads and so on: with 4 threads, thread 1 sends 1, 5,
            // 9. Due times depend on i alone, so together the threads keep the overall rate.
            for (std::size_t i = static_cast<std::size_t>(t); i < bodies.size();
                 i += static_cast<std::size_t>(threads)) {
                if (rate > 0) {
                    // At a rate of 5000, message 10 is due 2 ms after start.
                    const auto due = start + static_cast<std::int64_t>(static_cast<double>(i) * 1e9 / rate);
                    // A late thread does not sleep; it sends at once and catches up.
                    std::this_thread::sleep_for(
                        std::chrono::nanoseconds(std::max<std::int64_t>(0, due - nowNs())));
                }
                if (fd < 0) {
                    fd = connectTcp(port);
                    buffer.clear();
                }
                const std::string request =
                    "POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: "
                    "chrome-extension://benchbenchbenchbench\r\n"
                    "X-Vidtrawl-Capture: 1\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                    std::to_string(bodies[i].size()) + "\r\n\r\n" + bodies[i];
                // The stamp is taken before the write, so the latency covers the HTTP request,
                // Core.dll and the message window.
                sent[i] = nowNs();
                // A failed connect or write counts as status 0, that is, failed.
                const int status = fd >= 0 && writeAll(fd, request) ? readReply(fd, buffer) : 0;
                // Only a 204 keeps the connection. A 503 counts as busy, and anything else counts
                // as failed; in both cases the connection is closed and reopened for the next
                // message.
                if (status == 204) {
                    ++result.accepted;
                } else {
                    (status == 503 ? result.busy : result.failed)++;
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) {
                ::close(fd);
            }
        });
    }
    for (auto &th : pool) {
        th.join();
    }
}

// The peer: the same messages written straight into the message window's socket.
void writeDirect(const Messages &bodies, std::vector<std::int64_t> &sent, double rate = 0) {
    const QByteArray path = QFile::encodeName(frmMessage::serverPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy of path.size() + 1 bytes includes the terminating NUL.
    std::memcpy(a.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::perror("peer connect");
        return;
    }
    const std::int64_t start = nowNs() + 1000000;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (rate > 0) {
            const auto due = start + static_cast<std::int64_t>(static_cast<double>(i) * 1e9 / rate);
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(0, due - nowNs())));
        }
        sent[i] = nowNs();
        const std::string body = bodies[i];
        // Each body is framed with FrameReader's header for its length, so the peer delivers the
        // same messages without HTTP or Core.dll.
        writeAll(fd, FrameReader::header(static_cast<std::uint32_t>(body.size())) + body);
    }
    ::close(fd);
}

// Runs send on a thread while the event loop delivers, until every accepted message arrived.
template <typename Send>
double runLoop(Receiver &rx, Send send, const std::function<std::int64_t()> &expected,
               std::int64_t *maxLateNs = nullptr) {
    // done is written by the sender thread and read by the loop, hence the atomic.
    std::atomic<bool> done{false};
    QElapsedTimer t;
    t.start();
    std::thread sender([&] {
        send();
        done = true;
    });
    QTimer tick;
    std::int64_t last = nowNs();
    std::int64_t worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::int64_t now = nowNs();
        // Lateness is the gap between ticks minus their 10 ms interval, which is how long the
        // event loop held the timer back.
        worst = std::max(worst, now - last - 10000000);
        last = now;
    });
    tick.start(10);
    // expected() is evaluated on every pass because accepted keeps growing while the senders run.
    while (!done || rx.count < expected()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Once sending has ended, the loop gives up after 60 s in all, so messages that never
        // arrive cannot hang the benchmark.
        if (done && t.elapsed() > 60000) {
            break;
        }
    }
    sender.join();
    if (maxLateNs) {
        *maxLateNs = worst;
    }
    // The time runs from start to the last delivery or to the give-up, including the 1 ms lead
    // before sending starts.
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

std::vector<double> latenciesMs(const std::vector<std::int64_t> &sent,
                                const std::vector<std::int64_t> &received) {
    std::vector<double> out;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Only messages stamped on both sides count, and the values are sorted for percentile.
        if (received[i] > 0 && sent[i] > 0) {
            out.push_back(static_cast<double>(received[i] - sent[i]) / 1e6);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

double percentile(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    // The index is p times the size, truncated and clamped to the last value: with 1000 values, p
    // = 0.99 picks index 990.
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

long peakMemoryKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : f.readAll().split('\n')) {
        // VmHWM is the process's peak resident set in KiB, a high-water mark, so the value taken
        // after the flood is never below the one taken before.
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir runtime;
    // These variables are set before QCoreApplication is made and Core.dll is loaded, so that both
    // see them.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("VIDTRAWL_CAPTURE_PORT", "0");
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // --quick divides every message count by 10.
    const int scale = quick ? 10 : 1;

    void *core = ::dlopen(VIDTRAWL_PROGRAM_DIR "/Core.dll", RTLD_NOW | RTLD_LOCAL);
    if (!core) {
        std::fprintf(stderr, "Core.dll: %s\n", ::dlerror());
        return 1;
    }
    auto startHook = reinterpret_cast<void (*)(std::uint32_t)>(::dlsym(core, "StartHook"));
    auto endHook = reinterpret_cast<void (*)()>(::dlsym(core, "EndHook"));
    // The listening port is read back through CapturePort once StartHook has run.
    auto capturePort = reinterpret_cast<std::uint16_t (*)()>(::dlsym(core, "CapturePort"));

    const int burst = 50000 / scale;
    // The capacity is the larger of the burst (50,000) and the flood (100,000), both divided by
    // scale; the sustained run (25,000) fits as well.
    Receiver rx(static_cast<std::size_t>(std::max(burst, 100000 / scale)));
    startHook(static_cast<std::uint32_t>(::getpid()));
    const std::uint16_t port = capturePort();

    // Throughput: the peer, then the full path.
    const Messages bodies(burst);
    std::vector<std::int64_t> sent(bodies.size());
    rx.reset();
    // The peer goes first, and its expected count is the whole burst, since the message window's
    // socket never turns a message away.
    const double peerSeconds = runLoop(
        rx, [&] { writeDirect(bodies, sent); }, [&] { return burst; });
    const double peerRate = burst / peerSeconds;
    rx.reset();
    SendResult fast;
    const double fullSeconds = runLoop(
        rx, [&] { sendAll(port, bodies, sent, 4, 0, fast); }, [&] { return fast.accepted.load(); });
    // The rate counts delivered messages, not sent ones.
    const double fullRate = static_cast<double>(rx.count) / fullSeconds;
    std::printf("throughput, %d messages as fast as 4 senders go:\n", burst);
    std::printf("  capture path: %.0f messages/s (accepted %lld, busy %lld, failed %lld)\n", fullRate,
                static_cast<long long>(fast.accepted), static_cast<long long>(fast.busy),
                static_cast<long long>(fast.failed));
    std::printf(
        "  peer (frames written straight into the message window): %.0f messages/s; capture path at %.2fx "
        "the peer's rate\n",
        peerRate, fullRate / peerRate);

    // Latency at a sustained 5,000 messages a second.
    const int sustained = 25000 / scale;
    // At 5000 a second, 25,000 messages take 5 seconds.
    const Messages paced(sustained);
    std::vector<std::int64_t> pacedSent(paced.size());
    rx.reset();
    SendResult steady;
    runLoop(
        rx, [&] { sendAll(port, paced, pacedSent, 4, 5000, steady); },
        [&] { return steady.accepted.load(); });
    const std::vector<double> lat = latenciesMs(
        pacedSent, std::vector<std::int64_t>(rx.received.begin(), rx.received.begin() + sustained));
    // The count is kept before rx.reset() clears it for the peer's run.
    const std::int64_t pacedDelivered = rx.count;
    rx.reset();
    std::vector<std::int64_t> peerSent(paced.size());
    runLoop(
        rx, [&] { writeDirect(paced, peerSent, 5000); }, [&] { return sustained; });
    const std::vector<double> peerLat = latenciesMs(
        peerSent, std::vector<std::int64_t>(rx.received.begin(), rx.received.begin() + sustained));
    std::printf(
        "sustained 5000 messages/s for %d s: delivered %lld of %d; latency POST -> OnPacket p50 %.3f ms, "
        "p99 %.3f ms, max %.3f ms (target p99 < 5 ms: %s)\n",
        sustained / 5000, static_cast<long long>(pacedDelivered), sustained, percentile(lat, 0.5),
        percentile(lat, 0.99), lat.empty() ? 0.0 : lat.back(),
        percentile(lat, 0.99) < 5.0 ? "met" : "NOT met");
    std::printf(
        "  peer at the same pace (frame written -> OnPacket): p50 %.3f ms, p99 %.3f ms; capture path p99 at "
        "%.2fx the peer's\n",
        percentile(peerLat, 0.5), percentile(peerLat, 0.99),
        percentile(peerLat, 0.99) > 0 ? percentile(lat, 0.99) / percentile(peerLat, 0.99) : 0.0);

    // The flood.
    const int floodCount = 100000 / scale;
    const Messages flood(floodCount);
    std::vector<std::int64_t> floodSent(flood.size());
    rx.reset();
    // The peak is taken before the flood, so that any growth during the flood shows in the figure
    // taken after it.
    const long memoryBefore = peakMemoryKb();
    SendResult flooded;
    std::int64_t late = 0;
    const double floodSeconds = runLoop(
        rx, [&] { sendAll(port, flood, floodSent, 4, 10000, flooded); },
        [&] { return flooded.accepted.load(); }, &late);
    std::printf("flood of 10000 messages/s for %.1f s: delivered %lld, turned away busy %lld, failed %lld; "
                "a 10 ms timer ran at most %.1f ms late; peak memory %ld KiB before, %ld KiB after\n",
                floodSeconds, static_cast<long long>(rx.count), static_cast<long long>(flooded.busy),
                static_cast<long long>(flooded.failed), static_cast<double>(late) / 1e6, memoryBefore,
                peakMemoryKb());

    // EndHook is called while Core.dll is still loaded, before dlclose unmaps its code.
    endHook();
    ::dlclose(core);
    return 0;
}
