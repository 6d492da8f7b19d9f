#pragma once

#include "core/transfer/ResumePoint.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// The thread behind UrlReader: one libcurl multi handle that runs every transfer, fed through a
// small command queue. It knows nothing of Qt; it reports through the two callbacks given at
// construction, which it calls on its own thread.
//
// A download (a transfer with a body file) asks for its body as a range, so the first answer
// tells whether the server serves ranges. When it does and the body is large, the body is split
// over several connections, each writing its own part of the file at that part's offset; a
// connection that has finished its part takes half of the largest part still being fetched, and a
// connection that fails is tried again after a pause while the others go on. Every answer is
// checked before any of its bytes reach the file: the range must be the one asked for and the body
// the same one (ETag, else Last-Modified, and size) as the first answer's. A body that turns out to
// have changed is fetched again from its first byte, never mixed with the old one.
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
        // The most connections a download may use at once (a size probe uses one).
        int connections = 1;
        // Where an earlier run of this download stopped; the body file holds everything outside
        // its missing ranges. Ignored unless usable().
        ResumePoint resume;
        // A download of only this piece of the resource (its first byte and its length, above 0),
        // written from the body file's start: a stream segment that is a byte range of a larger
        // file. It goes over one connection, never resumes an earlier run, and a server that
        // answers with the whole resource has the bytes before the piece passed over.
        std::optional<std::pair<std::int64_t, std::int64_t>> range;
    };
    struct Report {
        std::int64_t bytes = 0; // bytes of the body at hand so far
        std::int64_t total = 0; // 0 while unknown
        // What the body file holds now; empty while the body is neither named nor sized.
        ResumePoint resume;
    };
    struct Callbacks {
        std::function<void(std::uint64_t id, const Report &report)> progress;
        // Called once per transfer that was not cancelled; error is empty on success. The body
        // file is closed before this is called.
        std::function<void(std::uint64_t id, const Report &report, const std::string &error)> finished;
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
    struct Part;
    struct Connection;

private:
    struct Command {
        enum class Kind { Start, Cancel } kind;
        Job job;
    };

    void run();
    void takeCommands();
    void addTransfer(Job job);
    void dropTransfer(std::uint64_t id);
    void finishConnections();
    // Brings each transfer up to date after libcurl has run: splits, retries and the end.
    void settleTransfers();
    // Starts a connection for part; false (with the transfer failed) when libcurl refuses.
    bool connect(Transfer &t, Part &part, bool ranged);
    void closeConnection(Transfer &t, Connection &c);
    void endTransfer(std::uint64_t id);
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
