// bench_segmented [--size BYTES] [--rounds N] [--dir FOLDER]
//
// Starts the test server as a process of its own, as a distant server behaves: each connection
// gets at most 2 MiB/s and each answer starts 50 ms after its request (test_http_server
// --rate-per-connection 2097152 --ttfb 50). From it, one generated body (100 MiB unless --size
// says otherwise) is fetched in turn by DownloaderIII over 8 and over 16 connections (through
// download_fetch --connections N, which lies beside this program), by aria2c -x8 -s8 and
// aria2c -x16 -s16, and by curl -o over one connection, for N rounds (3 unless --rounds says
// otherwise); the first fetcher of each round moves on by one, so that none always runs first.
// Each fetch is a process of its own, timed from start to exit; its peak resident memory is the
// kernel's maximum resident set size of that process. Every byte of each file is checked against
// the generated body, and the file removed before the next fetch.
//
// Prints per fetcher the median wall time, the limit the server sets for its connection count
// (size / (connections x 2 MiB/s) + 50 ms) and the ratio to it, and the peak memory; then for
// DownloaderIII at 8 and at 16 connections its ratio to aria2c at the same count (target <= 1.0),
// its ratio to the limit (target <= 1.15) and its peak memory (target <= 64 MiB). A fetcher that
// fails (cannot start, exits with a failure, writes a wrong file or runs far past its limit) is
// reported with its reason and left out of the rounds; the others are measured all the same.
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "TestHttpServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

constexpr std::uint64_t kRate = 2097152; // bytes per second and connection
constexpr int kTtfbMs = 50;

struct Fetcher {
    std::string label;
    int connections = 1;
    std::vector<std::string> command; // "{URL}", "{FILE}", "{DIR}" and "{NAME}" stand for their values
    std::vector<double> walls;
    long peakKiB = 0;
    std::string failure; // why it is left out; empty while it runs
};

// Empty when file holds exactly the first size bytes of the generated body; else what is wrong.
std::string checkFile(const std::string &file, std::uint64_t size) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return "no file written";
    }
    if (static_cast<std::uint64_t>(st.st_size) != size) {
        return "the file holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size);
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot read the file: ") + std::strerror(errno);
    }
    std::vector<char> got(4 << 20);
    std::vector<char> want(got.size());
    std::string wrong;
    for (std::uint64_t at = 0; at < size && wrong.empty(); at += got.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(got.size(), size - at));
        TestHttpServer::generate(at, want.data(), n);
        if (::pread(fd, got.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
            wrong = "cannot read the file at " + std::to_string(at);
        } else if (std::memcmp(got.data(), want.data(), n) != 0) {
            const auto [mismatch, ignored] =
                std::mismatch(got.begin(), got.begin() + static_cast<long>(n), want.begin());
            wrong = "wrong bytes from offset " +
                    std::to_string(at + static_cast<std::uint64_t>(mismatch - got.begin()));
        }
    }
    ::close(fd);
    return wrong;
}

FetchMeasure fetch(const Fetcher &fetcher, const std::string &url, const std::string &folder,
                   std::uint64_t size, std::chrono::seconds timeout, std::vector<char *> &env) {
    const std::string name = "body.bin";
    const std::string file = folder + "/" + name;
    const std::string errors = folder + "/fetcher.err";
    std::vector<std::string> words;
    for (const std::string &w : fetcher.command) {
        words.push_back(w == "{URL}"    ? url
                        : w == "{FILE}" ? file
                        : w == "{DIR}"  ? folder
                        : w == "{NAME}" ? name
                                        : w);
    }
    ::unlink(file.c_str());

    const ChildRun run = runChild(words, {.input = {}, .output = "/dev/null", .errors = errors},
                                  {.timeout = timeout, .sampleOwnPeak = false}, env);
    FetchMeasure m = measureOf(run, timeout, errors);
    if (run.spawnError != 0) {
        return m;
    }
    if (m.failure.empty()) {
        m.failure = checkFile(file, size);
    }
    m.ok = m.failure.empty();
    ::unlink(file.c_str());
    ::unlink((file + ".aria2").c_str()); // aria2's control file, left behind by a failed fetch
    ::unlink(errors.c_str());
    return m;
}

} // namespace

int main(int argc, char **argv) {
    RaceOptions options;
    options.size = 100ULL << 20;
    options.rounds = 3;
    if (!readOptions(argc, argv, true, &options)) {
        return 2;
    }
    const std::uint64_t size = options.size;
    const int rounds = options.rounds;
    if (size == 0) {
        std::fprintf(stderr, "--size must be at least 1\n");
        return 2;
    }
    if (!makeFolderIfNone(&options, "bench_segmented")) {
        return 1;
    }
    const std::string &folder = options.folder;
    std::vector<char *> env = cleanEnvironment();

    const std::vector<std::string> serverCommand = {VIDTRAWL_TEST_HTTP_SERVER, "--rate-per-connection",
                                                    std::to_string(kRate), "--ttfb", std::to_string(kTtfbMs)};
    ServerProcess server;
    if (!server.start(serverCommand, env)) {
        return 1;
    }
    const std::string url = server.url() + "/bytes/" + std::to_string(size);

    const std::vector<std::string> aria2 = {"aria2c",
                                            "--no-conf=true",
                                            "--quiet=true",
                                            "--min-split-size=1M",
                                            "--file-allocation=none",
                                            "--disk-cache=0",
                                            "--allow-overwrite=true",
                                            "--auto-file-renaming=false"};
    auto aria2With = [&](int n) {
        std::vector<std::string> command = aria2;
        command.insert(command.begin() + 1, {"-x" + std::to_string(n), "-s" + std::to_string(n)});
        command.insert(command.end(), {"-d", "{DIR}", "-o", "{NAME}", "{URL}"});
        return command;
    };
    const std::string fetchProgram = ownFolder() + "/download_fetch";
    std::vector<Fetcher> fetchers = {
        {"DownloaderIII x8", 8, {fetchProgram, "--connections", "8", "{URL}", "{FILE}"}, {}, 0, {}},
        {"DownloaderIII x16", 16, {fetchProgram, "--connections", "16", "{URL}", "{FILE}"}, {}, 0, {}},
        {"aria2c -x8 -s8", 8, aria2With(8), {}, 0, {}},
        {"aria2c -x16 -s16", 16, aria2With(16), {}, 0, {}},
        {"curl -o", 1, {"curl", "-sS", "-o", "{FILE}", "{URL}"}, {}, 0, {}},
    };
    auto limitOf = [&](int connections) {
        return static_cast<double>(size) / (static_cast<double>(connections) * static_cast<double>(kRate)) +
               kTtfbMs / 1000.0;
    };
    auto timeoutOf = [&](std::uint64_t bytes, int connections) {
        const double limit = static_cast<double>(bytes) / (static_cast<double>(connections) * kRate);
        return std::chrono::seconds(60 + static_cast<long>(10 * limit));
    };

    server.print(kRate, kTtfbMs);
    std::printf("Fetching %.0f MiB into %s, %d rounds, with:\n", mibOfBytes(size), folder.c_str(), rounds);
    for (const Fetcher &f : fetchers) {
        std::printf("  %-18s %s\n", f.label.c_str(), joined(f.command).c_str());
    }
    std::fflush(stdout);

    // One small fetch each first, so that no fetcher pays for loading its libraries in a round
    // and one that cannot work at all is known before the rounds.
    const std::uint64_t warmSize = 1 << 20;
    for (Fetcher &f : fetchers) {
        const FetchMeasure m = fetch(f, server.url() + "/bytes/" + std::to_string(warmSize), folder, warmSize,
                                     timeoutOf(warmSize, 1), env);
        if (!m.ok) {
            f.failure = m.failure;
            std::printf("  %-18s FAILED on a 1 MiB fetch: %s\n", f.label.c_str(), m.failure.c_str());
        }
    }
    std::string serverEnd = server.ended();
    for (int r = 0; r < rounds && serverEnd.empty(); ++r) {
        for (const std::size_t k : roundOrder(fetchers.size(), r)) {
            Fetcher &f = fetchers[k];
            if (!f.failure.empty()) {
                continue;
            }
            const FetchMeasure m = fetch(f, url, folder, size, timeoutOf(size, f.connections), env);
            serverEnd = server.ended();
            if (!serverEnd.empty()) {
                break;
            }
            if (!m.ok) {
                f.failure = "round " + std::to_string(r + 1) + ": " + m.failure;
                std::printf("  round %d  %-18s FAILED: %s\n", r + 1, f.label.c_str(), m.failure.c_str());
            } else {
                f.walls.push_back(m.wall);
                f.peakKiB = std::max(f.peakKiB, m.peakKiB);
                std::printf("  round %d  %-18s %8.3f s wall %7.1f MiB\n", r + 1, f.label.c_str(), m.wall,
                            mibOfKiB(m.peakKiB));
            }
            std::fflush(stdout);
        }
    }
    if (options.folderMade) {
        ::rmdir(folder.c_str());
    }
    if (!serverEnd.empty()) {
        std::fprintf(stderr, "The test server ended %s during the run; no figures.\n", serverEnd.c_str());
        return 1;
    }

    std::printf("\n%-18s %11s %12s %10s %15s %10s\n", "fetcher", "connections", "median wall", "limit",
                "ratio to limit", "peak RSS");
    for (const Fetcher &f : fetchers) {
        if (!f.failure.empty()) {
            std::printf("%-18s %11d  failed: %s\n", f.label.c_str(), f.connections, f.failure.c_str());
            continue;
        }
        const double wall = median(f.walls);
        std::printf("%-18s %11d %10.3f s %8.3f s %15.3f %6.1f MiB\n", f.label.c_str(), f.connections, wall,
                    limitOf(f.connections), wall / limitOf(f.connections), mibOfKiB(f.peakKiB));
    }
    std::printf("\n");
    bool allOk = true;
    for (std::size_t i = 0; i < 2; ++i) {
        const Fetcher &own = fetchers[i];
        const Fetcher &peer = fetchers[i + 2];
        allOk = allOk && own.failure.empty() && peer.failure.empty();
        if (!own.failure.empty()) {
            std::printf("DownloaderIII with %d connections: not measured (%s)\n", own.connections,
                        own.failure.c_str());
            continue;
        }
        const double wall = median(own.walls);
        const double toLimit = wall / limitOf(own.connections);
        const double peak = mibOfKiB(own.peakKiB);
        std::string toPeer = "not measured (" + peer.label + " failed)";
        if (peer.failure.empty()) {
            const double ratio = wall / median(peer.walls);
            char text[160];
            std::snprintf(text, sizeof text, "%.3f x %s (target <= 1.0: %s)", ratio, peer.label.c_str(),
                          ratio <= 1.0 ? "met" : "missed");
            toPeer = text;
        }
        std::printf("DownloaderIII with %d connections: wall %s, %.3f x the limit (target <= 1.15: %s), peak "
                    "memory %.1f MiB (target <= 64: %s)\n",
                    own.connections, toPeer.c_str(), toLimit, toLimit <= 1.15 ? "met" : "missed", peak,
                    peak <= 64 ? "met" : "missed");
    }
    return allOk && fetchers[4].failure.empty() ? 0 : 1;
}
