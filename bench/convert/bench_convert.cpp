// One 60-second clip converted with one preset, alternately through avformat.dll (the encoder
// front) and through the FFmpeg command that the front translates it to. Prints each run's wall
// time and the ratio front / direct. Target: at most 1.02.
//
//   bench_convert [rounds] [preset name]      (defaults: 5, "AVI - DivX Video Standard (*.avi)")
#include "LegacyCommand.h"
#include "convert/ConversionPresets.h"
#include "convert/EncoderCommand.h"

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
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Runs program with args, output to /dev/null; returns the wall time in seconds, or -1 on failure.
double timedRun(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed.count() : -1;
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
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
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

    char folderTemplate[] = "/tmp/bench_convert.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string folder = folderTemplate;
    const std::string clip = folder + "/clip.mp4";
    std::printf("Making a 60-second 640x360 clip (video + audio) ...\n");
    std::fflush(stdout);
    if (timedRun(ffmpeg, {"-nostdin", "-hide_banner", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=640x360:rate=30:duration=60", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=60", "-c:v", "mpeg4", "-q:v", "4",
                          "-c:a", "aac", "-shortest", clip}) < 0) {
        std::fprintf(stderr, "Cannot make the clip with %s\n", ffmpeg.c_str());
        return 2;
    }

    EncoderOptions options;
    ConversionPresets::apply(*preset, options);
    const std::vector<std::string> legacy = toStd(EncoderCommand::optionArguments(options, true));
    const std::string frontOut = folder + "/front" + preset->extension;
    const std::string directOut = folder + "/direct" + preset->extension;
    std::vector<std::string> frontArgs = {"-i", clip};
    frontArgs.insert(frontArgs.end(), legacy.begin(), legacy.end());
    std::vector<std::string> directSource = frontArgs;
    frontArgs.push_back(frontOut);
    directSource.push_back(directOut);
    const LegacyCommand::Translation direct = LegacyCommand::translate(directSource);

    std::printf("Preset: %s\nPeer: %s", preset->name, ffmpeg.c_str());
    for (const std::string &a : direct.arguments) {
        std::printf(" %s", a.c_str());
    }
    std::printf("\n\n round   avformat.dll   ffmpeg direct\n");

    std::vector<double> viaFront;
    std::vector<double> viaDirect;
    for (int r = 0; r < rounds; ++r) {
        // The order alternates so neither side always runs on a warmer cache.
        double f = 0;
        double d = 0;
        if (r % 2 == 0) {
            f = timedRun(front, frontArgs);
            d = timedRun(ffmpeg, direct.arguments);
        } else {
            d = timedRun(ffmpeg, direct.arguments);
            f = timedRun(front, frontArgs);
        }
        if (f < 0 || d < 0) {
            std::fprintf(stderr, "A conversion failed (front %.3f, direct %.3f)\n", f, d);
            return 1;
        }
        viaFront.push_back(f);
        viaDirect.push_back(d);
        std::printf(" %5d   %10.3f s   %11.3f s\n", r + 1, f, d);
        std::fflush(stdout);
    }
    double sumFront = 0;
    double sumDirect = 0;
    for (int r = 0; r < rounds; ++r) {
        sumFront += viaFront[static_cast<std::size_t>(r)];
        sumDirect += viaDirect[static_cast<std::size_t>(r)];
    }
    std::printf("\nmedian  %10.3f s   %11.3f s\n", median(viaFront), median(viaDirect));
    std::printf("ratio avformat.dll / ffmpeg (total): %.3f   (median): %.3f   target <= 1.02\n",
                sumFront / sumDirect, median(viaFront) / median(viaDirect));
    std::remove(frontOut.c_str());
    std::remove(directOut.c_str());
    std::remove(clip.c_str());
    rmdir(folder.c_str());
    return 0;
}
