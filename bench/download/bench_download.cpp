// bench_download [--size BYTES] [--rounds N] [--dir FOLDER]
//
// Serves one generated body (1 GiB unless --size says otherwise) from 127.0.0.1 and fetches it
// with DownloaderIII (through download_fetch, which lies beside this program), with curl -o and
// with wget -O, in turn, for N rounds (5 unless --rounds says otherwise); the first client of
// each round moves on by one, so that none always runs first. Each fetch is a process of its
// own, timed from start to exit, and its peak resident memory is the kernel's maximum resident
// set size of that process. Each file is checked (length and samples of the content) and removed
// before the next fetch. Prints, per client, the median wall time, its ratio to curl's and the
// highest peak memory; then whether DownloaderIII met its targets (wall <= 1.05 x curl, peak
// memory <= 64 MiB).
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

struct Client {
    std::string label;
    std::vector<std::string> command; // "{URL}" and "{FILE}" stand for the source and the file
    std::vector<double> walls;
    std::vector<double> cpus;
    long peakKiB = 0;
};

struct Measure {
    bool ok = false;
    double wall = 0;
    double cpu = 0; // user + system time of the client
    long peakKiB = 0;
};

// True when file holds exactly size bytes of the generated body (checked at a few places).
bool checkFile(const std::string &file, std::uint64_t size) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size) {
        return false;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool same = true;
    std::vector<char> got(64 * 1024);
    std::vector<char> want(got.size());
    for (const std::uint64_t at :
         {std::uint64_t{0}, size / 3, size / 2 + 12345, size > got.size() ? size - got.size() : 0}) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(got.size(), size - std::min(at, size)));
        TestHttpServer::generate(at, want.data(), n);
        same = same && ::pread(fd, got.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
               std::memcmp(got.data(), want.data(), n) == 0;
    }
    ::close(fd);
    return same;
}

Measure fetch(const Client &client, const std::string &url, const std::string &file, std::uint64_t size,
              std::vector<char *> &env) {
    std::vector<std::string> words;
    for (const std::string &w : client.command) {
        words.push_back(w == "{URL}" ? url : w == "{FILE}" ? file : w);
    }
    ::unlink(file.c_str());

    // No time limit: reaped at once, without a watchdog beside it.
    const ChildRun run = runChild(words, {.input = {}, .output = "/dev/null", .errors = {}},
                                  {.timeout = std::chrono::seconds(0), .sampleOwnPeak = false}, env);
    Measure m;
    if (run.spawnError != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", run.program.c_str(), std::strerror(run.spawnError));
        return m;
    }
    m.wall = run.wall;
    m.peakKiB = run.peakKiB;
    m.cpu = run.cpu;
    m.ok = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && checkFile(file, size);
    if (!m.ok) {
        std::fprintf(stderr, "%s failed (status %d) or wrote a wrong file\n", client.label.c_str(),
                     run.status);
    }
    ::unlink(file.c_str());
    return m;
}

} // namespace

int main(int argc, char **argv) {
    RaceOptions options;
    options.size = 1ULL << 30;
    options.rounds = 5;
    if (!readOptions(argc, argv, true, &options)) {
        return 2;
    }
    const std::uint64_t size = options.size;
    const int rounds = options.rounds;
    if (!makeFolderIfNone(&options, "bench_download")) {
        return 1;
    }
    const std::string &folder = options.folder;

    TestHttpServer server;
    std::string error;
    if (!server.start(0, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string url = server.url("/bytes/" + std::to_string(size));
    const std::string file = folder + "/body.bin";
    std::vector<Client> clients = {
        {"DownloaderIII", {ownFolder() + "/download_fetch", "{URL}", "{FILE}"}, {}, {}, 0},
        {"curl -o", {"curl", "-sS", "-o", "{FILE}", "{URL}"}, {}, {}, 0},
        {"wget -O", {"wget", "-q", "-O", "{FILE}", "{URL}"}, {}, {}, 0},
    };
    std::vector<char *> env = cleanEnvironment();

    std::printf("Fetching %.0f MiB from 127.0.0.1 into %s, %d rounds\n", mibOfBytes(size), folder.c_str(),
                rounds);
    bool allOk = true;
    // One small fetch each first, so that no client pays for loading its libraries in a round.
    for (const Client &c : clients) {
        allOk = fetch(c, server.url("/bytes/1048576"), file, 1048576, env).ok && allOk;
    }
    for (int r = 0; r < rounds && allOk; ++r) {
        for (const std::size_t k : roundOrder(clients.size(), r)) {
            Client &c = clients[k];
            const Measure m = fetch(c, url, file, size, env);
            allOk = allOk && m.ok;
            c.walls.push_back(m.wall);
            c.cpus.push_back(m.cpu);
            c.peakKiB = std::max(c.peakKiB, m.peakKiB);
            std::printf("  round %d  %-14s %7.3f s wall %7.3f s cpu %7.1f MiB\n", r + 1, c.label.c_str(),
                        m.wall, m.cpu, mibOfKiB(m.peakKiB));
            std::fflush(stdout);
        }
    }
    server.stop();
    if (options.folderMade) {
        ::rmdir(folder.c_str());
    }
    if (!allOk) {
        return 1;
    }

    const double curlWall = median(clients[1].walls);
    const double curlCpu = median(clients[1].cpus);
    std::printf("\n%-14s %12s %15s %12s %12s %14s\n", "client", "median wall", "ratio to curl", "peak RSS",
                "median cpu", "cpu to curl");
    for (const Client &c : clients) {
        std::printf("%-14s %10.3f s %15.3f %8.1f MiB %10.3f s %14.3f\n", c.label.c_str(), median(c.walls),
                    median(c.walls) / curlWall, mibOfKiB(c.peakKiB), median(c.cpus),
                    median(c.cpus) / curlCpu);
    }
    const double ratio = median(clients[0].walls) / curlWall;
    const double peak = mibOfKiB(clients[0].peakKiB);
    std::printf(
        "\nDownloaderIII: wall %.3f x curl (target <= 1.05: %s), peak memory %.1f MiB (target <= 64: %s)\n",
        ratio, ratio <= 1.05 ? "met" : "missed", peak, peak <= 64 ? "met" : "missed");
    return 0;
}
