// Child processes for the benchmarks: a client started with posix_spawnp, timed from start to
// exit, its peak memory taken from the kernel when it is reaped, and killed when it runs past its
// time; and the test server as a process of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// The folder this program lies in (where the fetch programs beside it are found).
std::string ownFolder();

// The environment without proxy settings: every client talks to 127.0.0.1 directly. Ends with
// nullptr, ready for posix_spawn.
std::vector<char *> cleanEnvironment();

// Pointers into words, ending with nullptr; valid while words lives unchanged.
std::vector<char *> argvOf(std::vector<std::string> &words);

// Where a child's standard streams go; an empty name leaves the stream as this program has it.
struct ChildStreams {
    std::string input;  // opened for reading, e.g. "/dev/null"
    std::string output; // opened for writing, e.g. "/dev/null"
    std::string errors; // made or emptied, then written
};

struct ChildRun {
    std::string program; // the first word it was started with
    int spawnError = 0;  // what posix_spawnp returned; the rest holds only when it is 0
    double wall = 0;     // seconds from start to exit
    int status = 0;      // as wait4 tells it
    bool killed = false; // ran past its time and was killed
    long peakKiB = 0;    // the kernel's maximum resident set size: of it or one of the children it waited for
    long ownPeakKiB = 0; // its own high-water mark, sampled every 10 ms; only with sampleOwnPeak
    double cpu = 0;      // user + system time
};

struct ChildLimits {
    // Killed when it runs longer; zero waits for ever (and reaps it at once, without a watchdog).
    std::chrono::seconds timeout{0};
    // Reads the child's own peak memory (VmHWM) every 10 ms while it runs; needs a timeout.
    bool sampleOwnPeak = false;
};

// Starts words (looked up in PATH) with env and waits for its end.
ChildRun runChild(std::vector<std::string> words, const ChildStreams &streams, const ChildLimits &limits,
                  std::vector<char *> &env);

// Empty when run started and exited with status 0; else how it failed: could not start, was killed
// after timeout, ended by a signal, or its exit status with the last line it wrote to errorsFile.
std::string childFailure(const ChildRun &run, std::chrono::seconds timeout, const std::string &errorsFile);

// What a race takes from one run of a fetcher.
struct FetchMeasure {
    bool ok = false;
    double wall = 0;
    long peakKiB = 0;
    long ownPeakKiB = 0;
    std::string failure;
};

// run's time and memory, and childFailure as its failure; ok is left for the caller, who checks
// the result first.
FetchMeasure measureOf(const ChildRun &run, std::chrono::seconds timeout, const std::string &errorsFile);

// The test server as a child process; stopped with SIGTERM when this goes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    // Starts command and reads the base URL it prints; false, with the reason written to the error
    // output, when it does not.
    bool start(std::vector<std::string> command, std::vector<char *> &env);
    const std::string &url() const { return m_url; }
    // Prints the command it runs, its URL and the pace it keeps (as its command set it).
    void print(std::uint64_t ratePerConnection, int ttfbMs) const;
    // Empty while the server runs; else how it ended.
    std::string ended();

private:
    // Starts command and reads the base URL it prints; false with error set when it does not.
    bool launch(std::vector<std::string> command, std::vector<char *> &env, std::string *error);

    pid_t m_pid = 0;
    std::string m_command;
    std::string m_url;
};

} // namespace bench
