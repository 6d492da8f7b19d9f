// One 60-second clip converted with one preset, alternately through avformat.dll (the encoder
// front) and through the FFmpeg command that the front translates it to. Prints each run's wall
// time and the ratio front / direct. Target: at most 1.02.
//
//   bench_convert [rounds] [preset name]      (defaults: 5, "AVI - DivX Video Standard (*.avi)")
#include "LegacyCommand.h"
#include "core/convert/ConversionPresets.h"
#include "core/convert/EncoderCommand.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The measures of one child run; the only failure test callers use is wall below zero.
struct Timing {
    double wall = -1; // seconds; -1 when the run failed
    double cpu = 0;   // user + system seconds of the process and the children it waited for
};

// Set in main before any run. Each run truncates it, so after a failure it holds only that run's
// text.
std::string g_log; // where each run's text goes, kept to say why a run failed

// Runs program with args, its text into the log file.
Timing timedRun(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // posix_spawnp takes non-const char pointers; the strings outlive the call, so pointing into
    // them is enough.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, g_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions apply in order: standard output is opened on the log first, then standard error
    // is made a copy of it, so both streams land in the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Timing t;
    if (rc != 0) {
        return t;
    }
    int status = 0;
    rusage usage{};
    // The rusage covers the child and the children it waited for, which is what cpu reports.
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // A failed spawn has already returned with wall -1 and prints nothing. A signal or a non-zero
    // exit prints the log's tail here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d; its last text:\n", program.c_str(), status);
        std::FILE *log = std::fopen(g_log.c_str(), "rb");
        if (log) {
            std::string text;
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;) {
                text.append(buffer, n);
            }
            std::fclose(log);
            // Only the last 600 bytes are printed; a shorter log is printed whole.
            std::fprintf(stderr, "%s\n", text.substr(text.size() > 600 ? text.size() - 600 : 0).c_str());
        }
    } else {
        t.wall = elapsed.count();
        t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return t;
}

std::vector<std::string> toStd(const QStringList &list) {
    std::vector<std::string> out;
    for (const QString &s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // v must not be empty. It is called only after the loop, which runs at least once and returns
    // early on any failure, so every round has added a ratio.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    // A non-numeric or non-positive argument still gives one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString presetName =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("AVI - DivX Video Standard (*.avi)");
    const ConversionPresets::Preset *preset = ConversionPresets::find(presetName);
    if (!preset) {
        std::fprintf(stderr, "No such preset: %s\n", presetName.toLocal8Bit().constData());
        return 2;
    }
    const char *named = std::getenv("VIDTRAWL_FFMPEG");
    const std::string ffmpeg = named && *named ? named : "ffmpeg";
    const std::string front = std::string(VIDTRAWL_PROGRAM_DIR) + "/" + EncoderCommand::kEncoderName;

    // mkdtemp rewrites the array in place, so it has to be a writable char array.
    char folderTemplate[] = "/tmp/bench_convert.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string folder = folderTemplate;
    const std::string clip = folder + "/clip.mp4";
    g_log = folder + "/run.log";
    std::printf("Making a 60-second 640x360 clip (video + audio) ...\n");
    std::fflush(stdout);
    // The clip is made once and reused by every round. A failure to make it stops the program
    // before any timing.
    if (timedRun(ffmpeg, {"-nostdin", "-hide_banner", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=640x360:rate=30:duration=60", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=60", "-c:v", "mpeg4", "-q:v", "4",
                          "-c:a", "aac", "-shortest", clip})
            .wall < 0) {
        std::fprintf(stderr, "Cannot make the clip with %s\n", ffmpeg.c_str());
        return 2;
    }

    EncoderOptions options;
    ConversionPresets::apply(*preset, options);
    const std::vector<std::string> legacy = toStd(EncoderCommand::optionArguments(options, true));
    const std::string frontOut = folder + "/front" + preset->extension;
    const std::string directOut = folder + "/direct" + preset->extension;
    // Files are removed before rmdir, which only removes an empty folder.
    const auto cleanUp = [&] {
        for (const std::string &file : {frontOut, directOut, clip, g_log}) {
            std::remove(file.c_str());
        }
        rmdir(folder.c_str());
    };
    std::vector<std::string> frontArgs = {"-i", clip};
    frontArgs.insert(frontArgs.end(), legacy.begin(), legacy.end());
    // directSource is copied before any output name is added, so the two argument lists differ
    // only in their output file.
    std::vector<std::string> directSource = frontArgs;
    frontArgs.push_back(frontOut);
    directSource.push_back(directOut);
    // The direct run takes the translation of exactly the arguments the front receives, apart from
    // the output name, so both sides do the same work.
    const LegacyCommand::Translation direct = LegacyCommand::translate(directSource);

    std::printf("Preset: %s\nPeer: %s", preset->name, ffmpeg.c_str());
    for (const std::string &a : direct.arguments) {
        std::printf(" %s", a.c_str());
    }
    std::printf("\n\n round   avformat.dll   ffmpeg direct    ratio (wall)   ratio (cpu)\n");

    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
    double sumFront = 0;
    double sumDirect = 0;
    for (int r = 0; r < rounds; ++r) {
        // The order alternates so neither side always runs on a warmer cache.
        Timing f;
        Timing d;
        // Even rounds run the front first and odd rounds run ffmpeg first.
        if (r % 2 == 0) {
            f = timedRun(front, frontArgs);
            d = timedRun(ffmpeg, direct.arguments);
        } else {
            d = timedRun(ffmpeg, direct.arguments);
            f = timedRun(front, frontArgs);
        }
        // Any failed conversion aborts the whole benchmark, after removing the files.
        if (f.wall < 0 || d.wall < 0) {
            std::fprintf(stderr, "A conversion failed (front %.3f, direct %.3f)\n", f.wall, d.wall);
            cleanUp();
            return 1;
        }
        sumFront += f.wall;
        sumDirect += d.wall;
        wallRatios.push_back(f.wall / d.wall);
        cpuRatios.push_back(f.cpu / d.cpu);
        std::printf(" %5d   %10.3f s   %11.3f s   %12.3f   %11.3f\n", r + 1, f.wall, d.wall,
                    wallRatios.back(), cpuRatios.back());
        std::fflush(stdout);
    }
    // The median of the paired ratios is what counts: each pair ran back to back under the same
    // load, so a busy moment on the machine moves both sides of a pair.
    std::printf(
        "\nwall-time ratio avformat.dll / ffmpeg: median of pairs %.3f, of totals %.3f (target <= 1.02)\n",
        median(wallRatios), sumFront / sumDirect);
    std::printf("cpu-time ratio avformat.dll / ffmpeg: median of pairs %.3f\n", median(cpuRatios));
    cleanUp();
    return 0;
}
