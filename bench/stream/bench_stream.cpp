// bench_stream [--rounds N] [--dir FOLDER]
//
// Makes with ffmpeg a 240 s stream with picture and sound (testsrc2 and a sine tone, H.264 at
// 1.1 Mbit/s and AAC at 128 kbit/s, a key frame every 2 s; about 36 MB in all) and cuts it, without
// coding it again, into an HLS media playlist of 2 s segments and a DASH manifest of 2 s
// segments (the video and the sound apart, as DASH serves them). The folder is made once a run, in
// $TMPDIR or /tmp, and removed at the end. The test server serves it as a process of its own, as
// a distant server behaves: each connection gets at most 2 MiB/s and each answer starts 50 ms
// after its request (test_http_server --files FOLDER --rate-per-connection 2097152 --ttfb 50).
//
// Each stream is fetched in turn by the program's stream transfer over 8 and over 16 connections
// (stream_fetch --connections N, which lies beside this program), by yt-dlp -N 8 and -N 16 with its
// own downloader for HLS and DASH (and ffmpeg to join DASH's video and sound), and by ffmpeg -i URL
// -c copy, for N rounds (3 unless --rounds says otherwise); the first fetcher of each round moves
// on by one, so that none always runs first. Each fetch is a process of its own, in an empty
// folder under FOLDER (a temporary one unless --dir names one), timed from start to exit; its
// peak resident memory is the kernel's maximum resident set size of that process and the children
// it waited for, the largest of them (the ffmpeg that yt-dlp or the program starts to join, say).
// Every result is checked with ffprobe (a duration within 1 s of 240 s, a video and an audio
// stream), the folder must hold nothing else, and it is emptied before the next fetch.
//
// Prints per fetcher the median wall time, the floor the server sets for its connection count
// (see floorSeconds: every answer waits 50 ms and has a connection of its own) and the peak
// memory; then for the program at 8 and at 16 connections, per stream kind, its ratio to yt-dlp
// at the same count (target <= 0.5) beside the best ratio the floor leaves any client, and its
// peak memory (target <= 64 MiB). A fetcher that fails (cannot start, exits with a failure,
// writes no playable file or runs far past its floor) is reported with its reason and left out of
// the rounds; the others are measured all the same.
#include "BenchSupport.h"
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

using namespace bench;

namespace {

constexpr std::uint64_t kRate = 2097152; // bytes per second and connection
constexpr int kTtfbMs = 50;
constexpr double kSeconds = 240;     // the stream the rounds fetch
constexpr double kWarmSeconds = 6;   // the short one fetched once by each fetcher first
constexpr double kDurationSlack = 1; // a result's duration may differ from the stream's by this

// One kind of stream as served: its manifest's file name and the prefix its files share.
struct Served {
    const char *kind;     // "HLS", "DASH"
    const char *manifest; // "hls.m3u8"
    const char *prefix;   // "hls"
};

struct Fetcher {
    std::string label;
    const Served *stream = nullptr;
    int connections = 1;
    std::vector<std::string> command; // "{URL}" and "{FILE}" stand for their values
    std::vector<double> walls;
    long peakKiB = 0;    // of the process or one of its children, the largest
    long ownPeakKiB = 0; // of the process alone
    std::string failure; // why it is left out; empty while it runs
};

// Runs words to its end with its standard and error output caught in *output; its exit status,
// or -1 when it could not start or ended by a signal.
int runCaught(std::vector<std::string> words, std::vector<char *> &env, std::string *output) {
    output->clear();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *output = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    std::vector<char *> argv = argvOf(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        *output = "cannot start " + words[0] + ": " + std::strerror(spawned);
        return -1;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        output->append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes the stream in folder: a source file coded once, the HLS and the DASH cuts of it, and the
// same cuts of its first kWarmSeconds. Empty on success; else what went wrong.
std::string makeStream(const std::string &folder, std::vector<char *> &env) {
    const std::string source = folder + "/source.mp4";
    const std::string warm = folder + "/warm-source.mp4";
    const std::string seconds = std::to_string(static_cast<int>(kSeconds));
    const std::string warmSeconds = std::to_string(static_cast<int>(kWarmSeconds));
    const std::vector<std::string> quiet = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    auto with = [&](std::vector<std::string> words) {
        words.insert(words.begin(), quiet.begin(), quiet.end());
        return words;
    };
    auto cuts = [&](const std::string &input, const std::string &prefix) {
        return std::vector<std::vector<std::string>>{
            with({"-i", input, "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                  "-hls_segment_filename", folder + "/" + prefix + "hls-%03d.ts",
                  folder + "/" + prefix + "hls.m3u8"}),
            with({"-i", input, "-map", "0", "-c", "copy", "-f", "dash", "-seg_duration", "2",
                  "-init_seg_name", prefix + "dash-init-$RepresentationID$.m4s", "-media_seg_name",
                  prefix + "dash-$RepresentationID$-$Number%05d$.m4s", folder + "/" + prefix + "dash.mpd"}),
        };
    };
    std::vector<std::vector<std::string>> steps = {
        // A key frame every 2 s (25 frames a second), so every segment starts with one.
        with({"-f",
              "lavfi",
              "-i",
              "testsrc2=size=640x360:rate=25",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000",
              "-t",
              seconds,
              "-c:v",
              "libx264",
              "-preset",
              "veryfast",
              "-b:v",
              "1100k",
              "-maxrate",
              "1100k",
              "-bufsize",
              "1100k",
              "-g",
              "50",
              "-keyint_min",
              "50",
              "-sc_threshold",
              "0",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-b:a",
              "128k",
              source}),
        with({"-i", source, "-t", warmSeconds, "-c", "copy", warm}),
    };
    for (auto &step : cuts(source, "")) {
        steps.push_back(step);
    }
    for (auto &step : cuts(warm, "warm-")) {
        steps.push_back(step);
    }
    for (const auto &step : steps) {
        std::string said;
        if (runCaught(step, env, &said) != 0) {
            return joined(step) + " failed" + (said.empty() ? "" : ": " + lastLineOf(said));
        }
    }
    return {};
}

// The bytes of the files in folder whose names start with prefix: what a fetch of that stream
// moves at the least.
std::uint64_t bytesOf(const std::string &folder, const std::string &prefix) {
    std::uint64_t total = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string().starts_with(prefix)) {
            total += entry.file_size();
        }
    }
    return total;
}

// How long the server takes over one answer of bytes: the time to first byte, then the body at the
// rate, less what the pacer's bucket (20 ms worth) gathered during the wait and sends at once.
double answerSeconds(std::uint64_t bytes) {
    const double burst = static_cast<double>(kRate) / 50;
    return kTtfbMs / 1000.0 + std::max(0.0, static_cast<double>(bytes) - burst) / static_cast<double>(kRate);
}

// The least time a fetch of stream from folder over connections can take: the manifest's answer,
// then the answers for every other file of the stream spread evenly over the connections. The
// server answers one request per connection, so no client saves a time to first byte by keeping
// connections alive.
double floorSeconds(const std::string &folder, const Served &stream, int connections) {
    double manifest = 0;
    double rest = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with(stream.prefix)) {
            (name == stream.manifest ? manifest : rest) += answerSeconds(entry.file_size());
        }
    }
    return manifest + rest / connections;
}

// Empty when file plays as the stream: ffprobe finds a video and an audio stream and a duration
// within kDurationSlack of seconds. Else what is wrong.
std::string checkPlayable(const std::string &file, double seconds, std::vector<char *> &env) {
    std::string said;
    const int status =
        runCaught({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of",
                   "default=noprint_wrappers=1", file},
                  env, &said);
    if (status != 0) {
        return "ffprobe cannot read it" + (said.empty() ? "" : ": " + lastLineOf(said));
    }
    bool video = false;
    bool audio = false;
    double duration = -1;
    std::size_t at = 0;
    while (at < said.size()) {
        const std::size_t end = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, end - at);
        video = video || line == "codec_type=video";
        audio = audio || line == "codec_type=audio";
        if (line.starts_with("duration=")) {
            char *stop = nullptr;
            const double value = std::strtod(line.c_str() + 9, &stop);
            duration = stop != line.c_str() + 9 ? value : -1;
        }
        at = end + 1;
    }
    if (!video || !audio) {
        return std::string("it has ") + (video   ? "no audio stream"
                                         : audio ? "no video stream"
                                                 : "neither video nor audio");
    }
    if (duration < 0 || std::fabs(duration - seconds) > kDurationSlack) {
        char text[120];
        std::snprintf(text, sizeof text, "it lasts %.3f s, not %.0f s", duration, seconds);
        return text;
    }
    return {};
}

// One fetch of url into an empty folder under folder, checked to last seconds.
FetchMeasure fetch(const Fetcher &fetcher, const std::string &url, const std::string &folder, double seconds,
                   std::chrono::seconds timeout, std::vector<char *> &env) {
    const std::string into = folder + "/fetch";
    const std::string file = into + "/stream.mp4";
    const std::string errors = folder + "/fetcher.err";
    std::error_code ignored;
    fs::remove_all(into, ignored);
    FetchMeasure m;
    if (!fs::create_directory(into, ignored)) {
        m.failure = "cannot make " + into;
        return m;
    }
    std::vector<std::string> words;
    for (const std::string &w : fetcher.command) {
        words.push_back(w == "{URL}" ? url : w == "{FILE}" ? file : w);
    }

    const ChildRun run = runChild(words, {.input = "/dev/null", .output = "/dev/null", .errors = errors},
                                  {.timeout = timeout, .sampleOwnPeak = true}, env);
    m = measureOf(run, timeout, errors);
    if (run.spawnError != 0) {
        return m;
    }
    if (m.failure.empty()) {
        // The result is FILE, or the one file in the folder when the fetcher chose its own name.
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(into, ignored)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        const auto named = std::find(names.begin(), names.end(), "stream.mp4");
        std::string result;
        if (named != names.end()) {
            result = file;
            names.erase(named);
        } else if (names.size() == 1) {
            result = into + "/" + names.front();
            names.clear();
        }
        if (result.empty()) {
            m.failure = names.empty() ? "no file written" : "no stream.mp4 among " + joined(names);
        } else if (!names.empty()) {
            m.failure = "left behind besides the result: " + joined(names);
        } else {
            m.failure = checkPlayable(result, seconds, env);
        }
    }
    m.ok = m.failure.empty();
    fs::remove_all(into, ignored);
    ::unlink(errors.c_str());
    return m;
}

} // namespace

int main(int argc, char **argv) {
    RaceOptions options;
    options.rounds = 3;
    if (!readOptions(argc, argv, false, &options)) {
        return 2;
    }
    const int rounds = options.rounds;
    std::string folder = options.folder;
    std::vector<char *> env = cleanEnvironment();
    std::optional<TempFolder> ownOutput;
    if (folder.empty()) {
        ownOutput.emplace("bench_stream");
        folder = ownOutput->path();
    } else if (!fs::is_directory(folder)) {
        std::fprintf(stderr, "%s is no folder\n", folder.c_str());
        return 2;
    }
    const TempFolder media("bench_stream-media");
    if (folder.empty() || media.path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }

    std::printf(
        "Making a %.0f s stream (H.264 1.1 Mbit/s and AAC 128 kbit/s, 2 s segments) as HLS and DASH in "
        "%s ...\n",
        kSeconds, media.path().c_str());
    std::fflush(stdout);
    const auto madeFrom = std::chrono::steady_clock::now();
    const std::string made = makeStream(media.path(), env);
    if (!made.empty()) {
        std::fprintf(stderr, "%s\n", made.c_str());
        return 1;
    }
    const Served hls{"HLS", "hls.m3u8", "hls"};
    const Served dash{"DASH", "dash.mpd", "dash"};
    std::printf("  made in %.1f s: HLS %.1f MiB, DASH %.1f MiB\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - madeFrom).count(),
                mibOfBytes(bytesOf(media.path(), hls.prefix)),
                mibOfBytes(bytesOf(media.path(), dash.prefix)));

    const std::vector<std::string> serverCommand = {
        VIDTRAWL_TEST_HTTP_SERVER, "--files", media.path(),           "--rate-per-connection",
        std::to_string(kRate),     "--ttfb",  std::to_string(kTtfbMs)};
    ServerProcess server;
    if (!server.start(serverCommand, env)) {
        return 1;
    }

    const std::string fetchProgram = ownFolder() + "/stream_fetch";
    auto own = [&](const Served &s, int n) {
        return Fetcher{"StreamFetch x" + std::to_string(n),
                       &s,
                       n,
                       {fetchProgram, "{URL}", "{FILE}", "--connections", std::to_string(n)},
                       {},
                       0,
                       0,
                       {}};
    };
    // yt-dlp with no configuration or cache of its own, its own downloader for HLS and DASH (not
    // ffmpeg's), quiet; it joins DASH's video and sound with ffmpeg.
    auto ytDlp = [&](const Served &s, int n) {
        return Fetcher{"yt-dlp -N " + std::to_string(n),
                       &s,
                       n,
                       {"yt-dlp", "--no-config", "--no-cache-dir", "--downloader", "dash,m3u8:native", "-N",
                        std::to_string(n), "--quiet", "--no-progress", "--no-warnings", "-o", "{FILE}",
                        "{URL}"},
                       {},
                       0,
                       0,
                       {}};
    };
    // ffmpeg reads HLS over two connections (http_multiple: the next segment is requested while
    // one is read) and DASH over one per track, so its floor is that of two connections.
    auto ffmpeg = [&](const Served &s) {
        return Fetcher{"ffmpeg -c copy",
                       &s,
                       2,
                       {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "{URL}", "-c", "copy", "{FILE}"},
                       {},
                       0,
                       0,
                       {}};
    };
    std::vector<Fetcher> fetchers;
    for (const Served *s : {&hls, &dash}) {
        fetchers.push_back(own(*s, 8));
        fetchers.push_back(own(*s, 16));
        fetchers.push_back(ytDlp(*s, 8));
        fetchers.push_back(ytDlp(*s, 16));
        fetchers.push_back(ffmpeg(*s));
    }
    auto floorOf = [&](const Fetcher &f) { return floorSeconds(media.path(), *f.stream, f.connections); };
    auto urlOf = [&](const Fetcher &f, bool warm) {
        return server.url() + "/file/" + (warm ? "warm-" : "") + f.stream->manifest;
    };

    server.print(kRate, kTtfbMs);
    std::printf("Fetching into %s, %d rounds, with:\n", folder.c_str(), rounds);
    for (const Fetcher &f : fetchers) {
        std::printf("  %-4s %-16s %s\n", f.stream->kind, f.label.c_str(), joined(f.command).c_str());
    }
    std::fflush(stdout);

    // The short stream once each first, so that no fetcher pays for loading its libraries in a
    // round and one that cannot work at all is known before the rounds.
    for (Fetcher &f : fetchers) {
        const FetchMeasure m = fetch(f, urlOf(f, true), folder, kWarmSeconds, std::chrono::seconds(120), env);
        if (!m.ok) {
            f.failure = m.failure;
            std::printf("  %-4s %-16s FAILED on the %.0f s stream: %s\n", f.stream->kind, f.label.c_str(),
                        kWarmSeconds, m.failure.c_str());
        }
    }
    std::string serverEnd = server.ended();
    for (int r = 0; r < rounds && serverEnd.empty(); ++r) {
        for (const std::size_t k : roundOrder(fetchers.size(), r)) {
            Fetcher &f = fetchers[k];
            if (!f.failure.empty()) {
                continue;
            }
            const auto timeout = std::chrono::seconds(60 + static_cast<long>(10 * floorOf(f)));
            const FetchMeasure m = fetch(f, urlOf(f, false), folder, kSeconds, timeout, env);
            serverEnd = server.ended();
            if (!serverEnd.empty()) {
                break;
            }
            if (!m.ok) {
                f.failure = "round " + std::to_string(r + 1) + ": " + m.failure;
                std::printf("  round %d  %-4s %-16s FAILED: %s\n", r + 1, f.stream->kind, f.label.c_str(),
                            m.failure.c_str());
            } else {
                f.walls.push_back(m.wall);
                f.peakKiB = std::max(f.peakKiB, m.peakKiB);
                f.ownPeakKiB = std::max(f.ownPeakKiB, m.ownPeakKiB);
                std::printf("  round %d  %-4s %-16s %8.3f s wall %7.1f MiB (own %.1f MiB)\n", r + 1,
                            f.stream->kind, f.label.c_str(), m.wall, mibOfKiB(m.peakKiB),
                            mibOfKiB(m.ownPeakKiB));
            }
            std::fflush(stdout);
        }
    }
    if (!serverEnd.empty()) {
        std::fprintf(stderr, "The test server ended %s during the run; no figures.\n", serverEnd.c_str());
        return 1;
    }

    std::printf("\n%-4s %-16s %11s %12s %10s %10s %10s\n", "kind", "fetcher", "connections", "median wall",
                "floor", "peak RSS", "own RSS");
    for (const Fetcher &f : fetchers) {
        if (!f.failure.empty()) {
            std::printf("%-4s %-16s %11d  failed: %s\n", f.stream->kind, f.label.c_str(), f.connections,
                        f.failure.c_str());
            continue;
        }
        std::printf("%-4s %-16s %11d %10.3f s %8.3f s %6.1f MiB %6.1f MiB\n", f.stream->kind, f.label.c_str(),
                    f.connections, median(f.walls), floorOf(f), mibOfKiB(f.peakKiB), mibOfKiB(f.ownPeakKiB));
    }
    std::printf("\n");
    bool allOk = true;
    for (std::size_t base = 0; base < fetchers.size(); base += 5) {
        for (std::size_t i = 0; i < 2; ++i) {
            const Fetcher &mine = fetchers[base + i];
            const Fetcher &peer = fetchers[base + i + 2];
            allOk = allOk && mine.failure.empty() && peer.failure.empty();
            if (!mine.failure.empty()) {
                std::printf("%s, StreamFetch with %d connections: not measured (%s)\n", mine.stream->kind,
                            mine.connections, mine.failure.c_str());
                continue;
            }
            const double wall = median(mine.walls);
            const double peak = mibOfKiB(mine.peakKiB);
            std::string toPeer = "not measured (" + peer.label + " failed)";
            if (peer.failure.empty()) {
                const double ratio = wall / median(peer.walls);
                // The best ratio any client could reach: the server's floor over the peer's time.
                const double best = floorOf(mine) / median(peer.walls);
                char text[200];
                std::snprintf(text, sizeof text, "%.3f x %s (target <= 0.5: %s; the floor allows %.3f)",
                              ratio, peer.label.c_str(), ratio <= 0.5 ? "met" : "missed", best);
                toPeer = text;
            }
            std::printf(
                "%s, StreamFetch with %d connections: wall %s, %.3f x the floor, peak memory %.1f MiB "
                "(target <= 64: %s; its own %.1f MiB)\n",
                mine.stream->kind, mine.connections, toPeer.c_str(), wall / floorOf(mine), peak,
                peak <= 64 ? "met" : "missed", mibOfKiB(mine.ownPeakKiB));
        }
        allOk = allOk && fetchers[base + 4].failure.empty();
    }
    return allOk ? 0 : 1;
}
