// avformat.dll: the encoder front. Takes the legacy FFmpeg-style command line the program builds,
// runs today's FFmpeg with what it accepts, and prints FFmpeg's text with the position in seconds.
// FFmpeg runs as a child that dies with this process; no shell is ever involved.
#include "LegacyCommand.h"
#include "StatusFilter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_early = 0; // a stop request that came before FFmpeg was started

// A stop request for the front is a stop request for FFmpeg: FFmpeg then ends its output properly
// and its status becomes ours.
void forwardSignal(int sig) {
    const pid_t child = g_child;
    if (child > 0) {
        ::kill(child, sig);
    } else {
        g_early = sig;
    }
}

void writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // nobody reads us any more; FFmpeg still runs to its end
        }
        done += static_cast<std::size_t>(n);
    }
}

void say(const std::string &line) {
    writeAll(STDERR_FILENO, line + "\n");
}

std::string ffmpegProgram() {
    const char *named = std::getenv("VIDTRAWL_FFMPEG");
    return named && *named ? named : "ffmpeg";
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const LegacyCommand::Translation t = LegacyCommand::translate(args);
    if (!t.error.empty()) {
        say(t.error);
        return 1;
    }
    const std::string program = ffmpegProgram();
    std::vector<char *> childArgv;
    childArgv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : t.arguments) {
        childArgv.push_back(const_cast<char *>(a.c_str()));
    }
    childArgv.push_back(nullptr);

    int output[2];
    int execStatus[2];
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(execStatus, O_CLOEXEC) != 0) {
        say(std::string("Cannot start FFmpeg: ") + std::strerror(errno));
        return 1;
    }

    struct sigaction forward {};
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        ::sigaction(sig, &forward, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        say(std::string("Cannot start FFmpeg: ") + std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        // FFmpeg outlives a parent killed with SIGKILL unless the kernel ends it with us.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
            ::signal(sig, SIG_DFL);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
        }
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::execvp(childArgv[0], childArgv.data());
        const int err = errno;
        [[maybe_unused]] const ssize_t n = ::write(execStatus[1], &err, sizeof err);
        ::_exit(127);
    }
    g_child = pid;
    if (g_early != 0) {
        ::kill(pid, g_early);
    }
    ::close(output[1]);
    ::close(execStatus[1]);

    int execErr = 0;
    ssize_t got;
    do {
        got = ::read(execStatus[0], &execErr, sizeof execErr);
    } while (got < 0 && errno == EINTR);
    ::close(execStatus[0]);

    StatusFilter filter;
    if (got == static_cast<ssize_t>(sizeof execErr)) {
        ::close(output[0]);
        ::waitpid(pid, nullptr, 0);
        say("FFmpeg not found: cannot run \"" + program + "\" (" + std::strerror(execErr) +
            "); install the ffmpeg package or name the program in VIDTRAWL_FFMPEG");
        return 127;
    }

    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        writeAll(STDERR_FILENO, filter.feed(std::string_view(buffer, static_cast<std::size_t>(n))));
    }
    writeAll(STDERR_FILENO, filter.finish());
    ::close(output[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        say("FFmpeg was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
        return 128 + sig;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0) {
        // The last line is the reason: FFmpeg's own closing words often are not.
        const std::string &last = filter.lastLine();
        if (filter.reason().empty()) {
            say("FFmpeg failed with exit status " + std::to_string(code));
        } else if (last != filter.reason()) {
            say(filter.reason());
        }
    }
    return code;
}
