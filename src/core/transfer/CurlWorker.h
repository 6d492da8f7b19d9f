#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// The thread behind UrlReader: one libcurl multi handle that runs every transfer, fed through a
// small command queue. It knows nothing of Qt; it reports through the two callbacks given at
// construction, which it calls on its own thread.
class CurlWorker {
public:
    struct Job {
        std::uint64_t id = 0;
        std::string url;
        int bodyFd = -1;      // owned by the worker from start() on; -1 drops the body
        std::string bodyPath; // names the body file in failure texts
        long stallSeconds = 120;
        // Sent with every request of the transfer, redirects included; a User-Agent among them
        // replaces the program's own. libcurl leaves a Cookie or Authorization of these out once a
        // redirect leads to another host.
        std::vector<std::pair<std::string, std::string>> headers;
    };
    struct Callbacks {
        // Bytes read so far and the total (0 while unknown).
        std::function<void(std::uint64_t id, std::int64_t bytes, std::int64_t total)> progress;
        // Called once per transfer that was not cancelled; error is empty on success. The body
        // file is closed before this is called.
        std::function<void(std::uint64_t id, std::int64_t bytes, std::int64_t total,
                           const std::string &error)>
            finished;
    };

    // Progress reports per transfer are at least this far apart, except the first one that knows
    // the total, which goes out at once.
    static constexpr int kReportIntervalMs = 50;

    explicit CurlWorker(Callbacks callbacks);
    // Stops the thread; transfers still running are dropped without a report.
    ~CurlWorker();

    CurlWorker(const CurlWorker &) = delete;
    CurlWorker &operator=(const CurlWorker &) = delete;

    void start(Job job);
    // Ends a transfer without a report; an id that has already ended is ignored.
    void cancel(std::uint64_t id);

    struct Transfer;

private:
    struct Command {
        enum class Kind { Start, Cancel } kind;
        Job job;
    };

    void run();
    void takeCommands();
    void addTransfer(Job job);
    void dropTransfer(std::uint64_t id);
    void finishTransfers();
    void flushReports();
    int pollTimeoutMs() const;
    void post(Command command);

    Callbacks m_callbacks;
    void *m_multi = nullptr;
    std::mutex m_mutex;
    std::deque<Command> m_commands;                                           // guarded by m_mutex
    bool m_quit = false;                                                      // guarded by m_mutex
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> m_transfers; // worker thread only
    std::thread m_thread;
};
