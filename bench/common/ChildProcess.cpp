/*
 * Runs benchmark clients and the test server as child processes. runChild spawns a client with its
 * streams redirected. When it has a timeout, a Watchdog thread kills the client past that limit
 * and can sample the client's own peak memory from /proc. The child is first awaited with WNOWAIT,
 * so the watchdog is stopped while the pid still belongs to the zombie; only then does wait4 reap
 * it for its status and rusage. childFailure and measureOf turn a ChildRun into a failure text and
 * a FetchMeasure. ServerProcess spawns the server, takes its base URL from the first line it
 * prints, and sends it SIGTERM on destruction.
 */
#include "ChildProcess.h"

#include "BenchSupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

// The high-water mark of pid's own resident memory (VmHWM), in KiB; 0 once it has ended.
long residentPeakKiB(pid_t pid) {
    const std::string status = fileText("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmHWM:");
    // A status line reads like "VmHWM:   1234 kB". atol skips the blanks after the six-character
    // label and stops at " kB". A process that is gone leaves the text empty, and the result is 0.
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// Kills pid when done is not set within limit, so that one hung fetch cannot hold the run. With
// sampling, it reads pid's own peak memory every 10 ms until then: the kernel's figure for a waited
// child covers the largest of it and its children, and this one tells the child's own share.
class Watchdog {
public:
    Watchdog(pid_t pid, std::chrono::seconds limit, bool sampling)
        : m_thread([this, pid, limit, sampling] {
              if (sampling) {
                  sampleUntil(pid, limit);
              } else {
                  waitUntil(pid, limit);
              }
          }) {}
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    // Called while the child is a zombie still (waited with WNOWAIT), so its pid is not reused yet.
    bool finish() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
        // m_fired is read only after join, which makes the thread's writes visible without taking
        // the lock.
        return m_fired;
    }
    long ownPeakKiB() const { return m_ownPeakKiB; } // after finish()

private:
    void waitUntil(pid_t pid, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        // With its predicate, wait_for returns false only when the limit passed with m_done still
        // unset; spurious wakeups are absorbed.
        if (!m_changed.wait_for(lock, limit, [this] { return m_done; })) {
            m_fired = true;
            ::kill(pid, SIGKILL);
        }
    }
    void sampleUntil(pid_t pid, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            // The lock is dropped around the /proc read so that finish() is not held up while the
            // file is read.
            lock.unlock();
            const long peak = residentPeakKiB(pid);
            lock.lock();
            m_ownPeakKiB = std::max(m_ownPeakKiB, peak);
            // The deadline is checked after the sample, so the last reading before a kill still
            // counts toward the peak.
            if (std::chrono::steady_clock::now() >= end) {
                m_fired = true;
                ::kill(pid, SIGKILL);
                break;
            }
            // finish() wakes this wait early through m_done, so the loop ends without sitting out
            // the 10 ms.
            m_changed.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_done; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_fired = false;
    long m_ownPeakKiB = 0;
    std::thread m_thread; // last: it starts once the members above are set
};

} // namespace

std::string ownFolder() {
    char path[4096];
    // readlink writes no terminator, so one byte is kept free for the one added below.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    path[n] = '\0';
    std::string text(path);
    // Example: "/a/b/prog" gives "/a/b".
    return text.substr(0, text.rfind('/'));
}

std::vector<char *> cleanEnvironment() {
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string name(*e);
        // A name without '=' makes find return npos, and substr then keeps the whole string.
        name = name.substr(0, name.find('='));
        // Lowercasing makes upper- and lower-case proxy names match alike. The pointers kept are
        // environ's own.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (!name.ends_with("_proxy")) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);
    return env;
}

// words is taken non-const because only a non-const string's data() yields the writable char *
// that spawn calls expect.
std::vector<char *> argvOf(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argv;
}

ChildRun runChild(std::vector<std::string> words, const ChildStreams &streams, const ChildLimits &limits,
                  std::vector<char *> &env) {
    // words is this call's own copy, so the argv pointers stay valid until the function returns.
    std::vector<char *> argv = argvOf(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.input.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.input.c_str(), O_RDONLY, 0);
    }
    // Output is opened without O_CREAT, so that file must already exist; errors is created or
    // truncated.
    if (!streams.output.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.output.c_str(), O_WRONLY, 0);
    }
    if (!streams.errors.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    ChildRun run;
    run.program = words.front();
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno.
    run.spawnError = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (run.spawnError != 0) {
        return run;
    }
    rusage usage{};
    // With no timeout the child is reaped at once: killed stays false and ownPeakKiB stays 0.
    if (limits.timeout.count() <= 0) {
        ::wait4(pid, &run.status, 0, &usage);
        run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
        Watchdog watchdog(pid, limits.timeout, limits.sampleOwnPeak);
        siginfo_t info{};
        // WNOWAIT leaves the child a zombie, so its pid stays reserved while the watchdog may
        // still kill it or read its /proc entry. The wait is retried only on EINTR.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // finish() joins the watchdog thread before the real reap below, so no kill or /proc read
        // can reach a reused pid.
        run.killed = watchdog.finish();
        run.ownPeakKiB = watchdog.ownPeakKiB();
        ::wait4(pid, &run.status, 0, &usage);
    }
    // On Linux ru_maxrss is given in KiB.
    run.peakKiB = usage.ru_maxrss;
    // Seconds and microseconds are summed apart. Example: 1 s 600000 us plus 0 s 500000 us gives 1
    // + 1.1 = 2.1 s, because the division also handles a microsecond sum past one second.
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

std::string childFailure(const ChildRun &run, std::chrono::seconds timeout, const std::string &errorsFile) {
    // The order matters because each later field means something only when the earlier cases are
    // ruled out. A killed child also ends by SIGKILL, so killed is tested before the signal.
    if (run.spawnError != 0) {
        return "cannot start " + run.program + ": " + std::strerror(run.spawnError);
    }
    if (run.killed) {
        return "still running after " + std::to_string(timeout.count()) + " s; killed";
    }
    if (WIFSIGNALED(run.status)) {
        return std::string("ended by signal ") + strsignal(WTERMSIG(run.status));
    }
    // WEXITSTATUS is read only once WIFSIGNALED is false.
    if (WEXITSTATUS(run.status) != 0) {
        const std::string said = lastLineOf(fileText(errorsFile));
        return "exit status " + std::to_string(WEXITSTATUS(run.status)) + (said.empty() ? "" : ": " + said);
    }
    return {};
}

FetchMeasure measureOf(const ChildRun &run, std::chrono::seconds timeout, const std::string &errorsFile) {
    FetchMeasure m;
    m.wall = run.wall;
    m.peakKiB = run.peakKiB;
    m.ownPeakKiB = run.ownPeakKiB;
    m.failure = childFailure(run, timeout, errorsFile);
    return m;
}

ServerProcess::~ServerProcess() {
    // m_pid is positive only between a spawn and the reap in ended(), so an already reaped pid is
    // never signalled.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ServerProcess::start(std::vector<std::string> command, std::vector<char *> &env) {
    std::string error;
    if (!launch(command, env, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // m_command is set only on success, for print().
    m_command = joined(command);
    return true;
}

void ServerProcess::print(std::uint64_t ratePerConnection, int ttfbMs) const {
    std::printf("Server: %s (%s)\n", m_command.c_str(), m_url.c_str());
    std::printf("  every connection at most %.1f MiB/s, every answer %d ms after its request\n",
                mibOfBytes(ratePerConnection), ttfbMs);
}

bool ServerProcess::launch(std::vector<std::string> command, std::vector<char *> &env, std::string *error) {
    int out[2];
    // O_CLOEXEC keeps the read end out of the child. The dup2 onto standard output gives the child
    // a descriptor 1 without close-on-exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char *> argv = argvOf(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Plain posix_spawn does no PATH search, so command[0] must be a path.
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        m_pid = 0;
        ::close(out[0]);
        *error = "cannot start " + command[0] + ": " + std::strerror(spawned);
        return false;
    }
    std::string line;
    pollfd readable{out[0], POLLIN, 0};
    char c = 0;
    // Reading one byte at a time consumes nothing past the first newline. The loop also stops on a
    // poll timeout, end of file or a read error.
    while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) == 1 &&
           ::read(out[0], &c, 1) == 1) {
        line += c;
    }
    ::close(out[0]);
    // An empty line fails starts_with first, so back() is never reached on it.
    if (!line.starts_with("http://") || line.back() != '\n') {
        *error = command[0] + " printed no URL within 10 s";
        // m_pid is kept on this failure, so the destructor still terminates the spawned server.
        return false;
    }
    // The trailing newline is dropped from the URL.
    m_url = line.substr(0, line.size() - 1);
    return true;
}

std::string ServerProcess::ended() {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the server runs. Zeroing m_pid after the reap keeps
    // the destructor from signalling a reused pid.
    if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid) {
        return {};
    }
    m_pid = 0;
    return WIFSIGNALED(status) ? std::string("by signal ") + strsignal(WTERMSIG(status))
                               : "with exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace bench
