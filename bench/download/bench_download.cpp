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
#include "TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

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

std::string ownFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    path[n] = '\0';
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

// The environment without proxy settings: every client talks to 127.0.0.1 directly.
std::vector<char *> cleanEnvironment() {
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (!lower.ends_with("_proxy")) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);
    return env;
}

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
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    ::unlink(file.c_str());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Measure m;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return m;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && checkFile(file, size);
    if (!m.ok) {
        std::fprintf(stderr, "%s failed (status %d) or wrote a wrong file\n", client.label.c_str(), status);
    }
    ::unlink(file.c_str());
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    std::uint64_t size = 1ULL << 30;
    int rounds = 5;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            size = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--size BYTES] [--rounds N] [--dir FOLDER]\n", argv[0]);
            return 2;
        }
    }
    bool ownFolderMade = false;
    if (folder.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_download.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
        ownFolderMade = true;
    }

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

    std::printf("Fetching %.0f MiB from 127.0.0.1 into %s, %d rounds\n", static_cast<double>(size) / kMiB,
                folder.c_str(), rounds);
    bool allOk = true;
    // One small fetch each first, so that no client pays for loading its libraries in a round.
    for (const Client &c : clients) {
        allOk = fetch(c, server.url("/bytes/1048576"), file, 1048576, env).ok && allOk;
    }
    for (int r = 0; r < rounds && allOk; ++r) {
        for (std::size_t k = 0; k < clients.size(); ++k) {
            Client &c = clients[(k + static_cast<std::size_t>(r)) % clients.size()];
            const Measure m = fetch(c, url, file, size, env);
            allOk = allOk && m.ok;
            c.walls.push_back(m.wall);
            c.cpus.push_back(m.cpu);
            c.peakKiB = std::max(c.peakKiB, m.peakKiB);
            std::printf("  round %d  %-14s %7.3f s wall %7.3f s cpu %7.1f MiB\n", r + 1, c.label.c_str(),
                        m.wall, m.cpu, m.peakKiB / 1024.0);
            std::fflush(stdout);
        }
    }
    server.stop();
    if (ownFolderMade) {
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
                    median(c.walls) / curlWall, c.peakKiB / 1024.0, median(c.cpus), median(c.cpus) / curlCpu);
    }
    const double ratio = median(clients[0].walls) / curlWall;
    const double peak = clients[0].peakKiB / 1024.0;
    std::printf(
        "\nDownloaderIII: wall %.3f x curl (target <= 1.05: %s), peak memory %.1f MiB (target <= 64: %s)\n",
        ratio, ratio <= 1.05 ? "met" : "missed", peak, peak <= 64 ? "met" : "missed");
    return 0;
}
