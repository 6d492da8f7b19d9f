#include "core/transfer/CurlWorker.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <list>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReportInterval = std::chrono::milliseconds(CurlWorker::kReportIntervalMs);
// Large reads keep the number of write calls low on fast links; the buffer is the only memory a
// connection holds, whatever the size of the body.
constexpr long kBufferSize = 512L * 1024;
constexpr int kIdlePollMs = 1000;
constexpr std::int64_t kMiB = 1024 * 1024;
// A body this small comes over one connection: more would cost a round trip each for little.
constexpr std::int64_t kSplitAbove = 4 * kMiB;
// How long the first connection runs alone before the split is decided, and how long the rest of
// the body must be expected to take on it for a split to pay: a server that gives one connection
// all the line has, so that more would only cost CPU, keeps its one connection.
constexpr auto kSplitLook = std::chrono::milliseconds(100);
constexpr double kSplitWorthSeconds = 1.5;
// The first split never makes parts smaller than this.
constexpr std::int64_t kSmallestPart = 1 * kMiB;
// A part with less than this left is not halved for an idle connection: a new request's first
// byte takes longer than what is left would.
constexpr std::int64_t kSmallestSteal = 512 * 1024;
// A part fails for good after this many tries in a row that brought no byte.
constexpr int kTriesPerPart = 5;
constexpr auto kFirstRetryPause = std::chrono::milliseconds(250);
// A body that changes under the download again and again is given up on.
constexpr int kMostRestarts = 3;
constexpr int kMaxConnections = 16;

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header that could end its line early or that names nothing is never sent: a value with CR, LF
// or NUL would start a header of its own, and an empty value would make libcurl drop the header.
bool sendable(const std::pair<std::string, std::string> &header) {
    const auto &[name, value] = header;
    const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    const auto badInName = [&](char c) { return bad(c) || c == ':' || c == ' ' || c == '\t'; };
    return !name.empty() && !value.empty() && std::none_of(name.begin(), name.end(), badInName) &&
           std::none_of(value.begin(), value.end(), bad);
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// "Name: value" → value when the line's name is name.
bool headerValue(std::string_view line, std::string_view name, std::string_view *value) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !sameName(trim(line.substr(0, colon)), name)) {
        return false;
    }
    *value = trim(line.substr(colon + 1));
    return true;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// "bytes a-b/T" (T may be "*"); first and last byte, and the total or -1.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;
};
std::optional<ContentRange> parseContentRange(std::string_view text) {
    if (!text.starts_with("bytes ")) {
        return std::nullopt;
    }
    text.remove_prefix(6);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    ContentRange range;
    const std::string_view totalText = trim(text.substr(slash + 1));
    if (totalText != "*") {
        const auto total = number(totalText);
        if (!total) {
            return std::nullopt;
        }
        range.total = *total;
    }
    const std::string_view span = trim(text.substr(0, slash));
    if (span == "*") {
        return range;
    }
    const auto dash = span.find('-');
    const auto first = dash == std::string_view::npos ? std::nullopt : number(span.substr(0, dash));
    const auto last = dash == std::string_view::npos ? std::nullopt : number(span.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    range.first = *first;
    range.last = *last;
    return range;
}

// What goes back in If-Range: a strong ETag, else the Last-Modified date. A weak ETag cannot name
// a body byte for byte, so it does not count.
std::string validatorOf(const std::string &etag, const std::string &lastModified) {
    if (!etag.empty() && !etag.starts_with("W/")) {
        return etag;
    }
    return lastModified;
}

bool retryableStatus(long status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool retryableResult(CURLcode result) {
    switch (result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

std::string rangeText(std::int64_t from, std::int64_t end) {
    return std::to_string(from) + "-" + (end < 0 ? std::string() : std::to_string(end - 1));
}

} // namespace

// One range of the body and how far it has come: [start of the part, pos) is in the file, [pos,
// end) is still to come. Parts never overlap; together with what the file held at the start they
// cover the body.
struct CurlWorker::Part {
    std::int64_t pos = 0;
    std::int64_t end = -1; // -1: up to the body's end, whose size is not known
    Connection *connection = nullptr;
    int failures = 0; // tries in a row that brought no byte
    Clock::time_point retryAt{};

    bool done() const { return end >= 0 && pos >= end; }
    std::int64_t left() const { return end < 0 ? std::numeric_limits<std::int64_t>::max() : end - pos; }
};

struct CurlWorker::Connection {
    Transfer *owner = nullptr;
    Part *part = nullptr;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    unsigned generation = 0; // the body version it was asked for (Transfer::generation)
    std::int64_t from = 0;   // the first byte asked for
    std::int64_t askedEnd = -1;
    bool ranged = false;     // a Range header went out
    bool accepted = false;   // the answer has been checked; its body goes to the file
    bool reachedEnd = false; // stopped on purpose: its part ends here
    std::int64_t wrote = 0;
    // Bytes of the answer still to pass over before the part's first: a whole resource sent for a
    // piece of it.
    std::int64_t skip = 0;
    long httpStatus = 0;
    int writeErrno = 0;
    std::string problem; // why the answer ends the whole transfer
    std::string statusLine, etag, lastModified, contentRange;
    char errbuf[CURL_ERROR_SIZE] = {};

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
    }

    std::string failureText(CURLcode result, const std::string &bodyPath) const {
        if (writeErrno != 0) {
            return "Cannot write " + bodyPath + ": " + errnoText(writeErrno);
        }
        if (!problem.empty()) {
            return problem;
        }
        if (httpStatus >= 400) {
            // "HTTP/1.1 404 Not Found": the reason follows the code; HTTP/2 sends none.
            std::string text = "HTTP error " + std::to_string(httpStatus);
            const auto codeAt = statusLine.find(' ');
            const auto reasonAt = codeAt == std::string::npos ? codeAt : statusLine.find(' ', codeAt + 1);
            if (reasonAt != std::string::npos && reasonAt + 1 < statusLine.size()) {
                text += " " + statusLine.substr(reasonAt + 1);
            }
            return text;
        }
        if (result == CURLE_OK) {
            return {};
        }
        std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
        if (result == CURLE_COULDNT_CONNECT) {
            long osError = 0;
            if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
                text += " (" + errnoText(static_cast<int>(osError)) + ")";
            }
        }
        return text;
    }
};

struct CurlWorker::Transfer {
    std::uint64_t id = 0;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    long stallSeconds = 120;
    int fd = -1; // -1: a probe, the body goes nowhere
    std::string bodyPath;
    const Callbacks *callbacks = nullptr;
    int maxConnections = 1;
    // A download of one piece of the resource (Job::range): where the piece starts in it; the
    // parts and the total count from the piece's first byte. -1: the whole body.
    std::int64_t pieceFrom = -1;

    std::int64_t total = -1; // -1 while unknown
    std::string validator;
    bool rangesServed = false;      // an answer of this run has served a range
    bool splitDue = false;          // the first answer has come and the body may be split
    bool splitting = false;         // the body is fetched over several connections
    Clock::time_point answeredAt{}; // when the first answer came
    bool checkingTail = false;      // the file held every byte: only asked whether the body is the same
    bool freshDue = false;          // the body changed: one new request for all of it
    bool askRanges = true;          // the first request asks for a range (none after a 416 to it)
    unsigned generation = 0;        // goes up whenever the body is fetched anew from its first byte
    int restarts = 0;
    std::list<Part> parts;
    std::vector<std::unique_ptr<Connection>> connections;
    std::string failure; // set once the transfer must end without success

    std::int64_t reported = 0;
    bool totalReported = false;
    bool reportForced = false;
    Clock::time_point lastReport{};

    bool probe() const { return fd < 0; }
    bool piece() const { return pieceFrom >= 0; }
    bool failed() const { return !failure.empty(); }
    void fail(std::string why) {
        if (failure.empty()) {
            failure = std::move(why);
        }
    }

    std::int64_t bytes() const {
        if (total < 0) {
            std::int64_t sum = 0;
            for (const Part &p : parts) {
                sum += p.pos;
            }
            return sum;
        }
        std::int64_t left = 0;
        for (const Part &p : parts) {
            left += std::max<std::int64_t>(0, p.end - p.pos);
        }
        return total - left;
    }

    ResumePoint resumePoint() const {
        ResumePoint point;
        // A spool with nothing in it is not worth going on from.
        if (total <= 0 || validator.empty() || bytes() == 0) {
            return point;
        }
        point.validator = validator;
        point.total = total;
        for (const Part &p : parts) {
            if (!p.done()) {
                point.missing.push_back({p.pos, std::min(p.end, total)});
            }
        }
        std::sort(point.missing.begin(), point.missing.end(),
                  [](const auto &a, const auto &b) { return a.from < b.from; });
        return point;
    }

    Report makeReport() const { return Report{bytes(), std::max<std::int64_t>(0, total), resumePoint()}; }

    bool reportDue(Clock::time_point now) const {
        return reportForced || (bytes() != reported && now - lastReport >= kReportInterval);
    }
    void report(Clock::time_point now) {
        const Report r = makeReport();
        reported = r.bytes;
        lastReport = now;
        reportForced = false;
        totalReported = totalReported || total > 0;
        callbacks->progress(id, r);
    }
    // The first report that knows the total goes out at once, so a size probe can stop early.
    void maybeReport(Clock::time_point now) {
        if ((total > 0 && !totalReported) || reportDue(now)) {
            report(now);
        }
    }

    // From here the body is fetched anew by connection c, which brings it whole from byte 0.
    void takeOverWith(Connection &c, std::int64_t size, std::string newValidator) {
        ++generation;
        c.generation = generation;
        c.from = 0;
        parts.clear();
        parts.push_back(Part{0, size, &c});
        c.part = &parts.back();
        total = size;
        validator = std::move(newValidator);
        rangesServed = false;
        checkingTail = false;
        reportForced = true;
        if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
            fail("Cannot write " + bodyPath + ": " + errnoText(errno));
        }
    }

    // Makes room for the whole body at once where the file system can, so a full disk shows at
    // the start rather than halfway and the parts' blocks need not be found one by one.
    void reserve() {
        if (fd < 0 || total <= 0) {
            return;
        }
        if (::fallocate(fd, 0, 0, total) != 0 && errno == ENOSPC) {
            fail("Cannot write " + bodyPath + ": " + errnoText(ENOSPC));
        }
    }

    // Checks an answer's head before its body; false ends the connection.
    bool accept(Connection &c) {
        if (c.generation != generation || failed()) {
            return false;
        }
        long code = 0;
        curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &code);
        if (piece()) {
            return acceptPiece(c, code);
        }
        const std::string answerValidator = validatorOf(c.etag, c.lastModified);
        if (code == 206 && !probe()) {
            const auto range = parseContentRange(c.contentRange);
            // A server may send less than asked (the part then goes on with another request), never
            // other bytes.
            const std::int64_t lastAsked = c.askedEnd >= 0 ? c.askedEnd - 1 : (range ? range->total - 1 : -1);
            if (!range || range->total < 0 || range->first < 0 || range->first != c.from ||
                range->last > lastAsked || range->last >= range->total) {
                c.problem = "The server sent the wrong part of the file (asked for bytes " +
                            rangeText(c.from, c.askedEnd) + ", got \"" + c.contentRange + "\")";
                fail(c.problem);
                return false;
            }
            const bool sameBody =
                (total < 0 || range->total == total) &&
                (validator.empty() || answerValidator.empty() || answerValidator == validator);
            if (!sameBody) {
                // The body changed and the server did not say so through If-Range: the bytes
                // so far belong to another version.
                startOver();
                return false;
            }
            if (total < 0) {
                total = range->total;
                validator = answerValidator;
                for (Part &p : parts) {
                    if (p.end < 0) {
                        p.end = total;
                    }
                }
                splitDue = true;
                answeredAt = Clock::now();
                reportForced = true;
            }
            if (!rangesServed && maxConnections > 1) {
                reserve(); // the parts will write all over the file
            }
            rangesServed = true;
            c.accepted = !failed();
            return c.accepted;
        }
        if (code >= 200 && code < 300) {
            // The whole body, from its first byte: whatever was asked, this connection now
            // brings everything and the file starts again.
            curl_off_t length = -1;
            curl_easy_getinfo(c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            takeOverWith(c, length >= 0 ? static_cast<std::int64_t>(length) : -1, answerValidator);
            c.accepted = !failed();
            if (c.accepted) {
                maybeReport(Clock::now());
            }
            return c.accepted;
        }
        return true; // interim answers and redirects carry nothing for the file
    }

    // The head of an answer to a request for a piece: the range asked for (or less of it), or the
    // whole resource, whose bytes before the piece are passed over.
    bool acceptPiece(Connection &c, long code) {
        if (code == 206) {
            const auto range = parseContentRange(c.contentRange);
            const std::int64_t first = pieceFrom + c.from;
            const std::int64_t end = pieceFrom + c.askedEnd;
            if (!range || range->first != first || range->last >= end) {
                c.problem = "The server sent the wrong part of the file (asked for bytes " + rangeText(first, end) +
                            ", got \"" + c.contentRange + "\")";
                fail(c.problem);
                return false;
            }
            rangesServed = true;
        } else if (code >= 200 && code < 300) {
            c.skip = pieceFrom + c.from;
            rangesServed = false;
        } else {
            return true; // interim answers and redirects carry nothing for the file
        }
        c.accepted = !failed();
        return c.accepted;
    }

    // Everything from the first byte again, over one new request; what connections of the body
    // given up on still bring is dropped.
    void startOver() {
        ++generation;
        splitDue = false;
        if (++restarts > kMostRestarts) {
            fail("The file changed on the server again and again while it was being fetched");
            return;
        }
        parts.clear();
        parts.push_back(Part{});
        total = -1;
        validator.clear();
        rangesServed = false;
        checkingTail = false;
        freshDue = true;
        reportForced = true;
        if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
            fail("Cannot write " + bodyPath + ": " + errnoText(errno));
        }
    }
};

namespace {

size_t onHeader(char *data, size_t size, size_t count, void *user) {
    auto *c = static_cast<CurlWorker::Connection *>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        c->statusLine = std::string(line);
        c->etag.clear();
        c->lastModified.clear();
        c->contentRange.clear();
        return length;
    }
    std::string_view value;
    if (headerValue(line, "ETag", &value)) {
        c->etag = std::string(value);
    } else if (headerValue(line, "Last-Modified", &value)) {
        c->lastModified = std::string(value);
    } else if (headerValue(line, "Content-Range", &value)) {
        c->contentRange = std::string(value);
    }
    if (!line.empty()) {
        return length;
    }
    // The end of one answer's head. Redirects are followed by libcurl and carry no body for us;
    // an error answer stops the connection before its body reaches the file.
    long code = 0;
    curl_easy_getinfo(c->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400) {
        c->httpStatus = code;
        auto *t = c->owner;
        if (code == 416 && c->generation == t->generation && !t->failed() && !t->piece()) {
            // Nothing at the asked offset. After every byte the file holds, that is the answer
            // for a body of exactly that size; anywhere else the body has become shorter.
            const auto range = parseContentRange(c->contentRange);
            if (t->checkingTail && (!range || range->total < 0 || range->total == t->total)) {
                c->reachedEnd = true;
            } else {
                // Before the first answer (an empty body has no byte 0) the next request asks
                // for the body without a range.
                t->askRanges = t->askRanges && t->total >= 0;
                t->startOver();
            }
        }
        return 0;
    }
    if (code >= 300 && code < 400) {
        return length;
    }
    return c->owner->accept(*c) ? length : 0;
}

size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *c = static_cast<CurlWorker::Connection *>(user);
    auto *t = c->owner;
    const size_t given = size * count;
    size_t length = given;
    // Nothing unchecked, and nothing of a body version given up on, reaches the file.
    if (!c->accepted || c->generation != t->generation || t->failed()) {
        return 0;
    }
    if (c->skip > 0) {
        const std::int64_t passed = std::min<std::int64_t>(c->skip, static_cast<std::int64_t>(length));
        c->skip -= passed;
        data += passed;
        length -= static_cast<size_t>(passed);
        if (length == 0) {
            return given;
        }
    }
    CurlWorker::Part &part = *c->part;
    const std::int64_t room =
        part.end < 0 ? static_cast<std::int64_t>(length)
                     : std::clamp<std::int64_t>(part.end - part.pos, 0, static_cast<std::int64_t>(length));
    if (t->fd >= 0) {
        std::int64_t done = 0;
        while (done < room) {
            const ssize_t n = ::pwrite(t->fd, data + done, static_cast<size_t>(room - done), part.pos + done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                c->writeErrno = n < 0 ? errno : ENOSPC;
                t->fail("Cannot write " + t->bodyPath + ": " + errnoText(c->writeErrno));
                return 0;
            }
            done += n;
        }
    }
    part.pos += room;
    c->wrote += room;
    t->maybeReport(Clock::now());
    if (room < static_cast<std::int64_t>(length)) {
        // The rest of this answer belongs to another part.
        c->reachedEnd = true;
        return 0;
    }
    return given;
}

} // namespace

CurlWorker::CurlWorker(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {
    initCurlOnce();
    m_multi = curl_multi_init();
    // One connection per request: a server that caps each connection must see as many
    // connections as there are parts, also over HTTP/2.
    curl_multi_setopt(static_cast<CURLM *>(m_multi), CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    m_thread = std::thread([this] { run(); });
}

CurlWorker::~CurlWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    m_thread.join();
    curl_multi_cleanup(static_cast<CURLM *>(m_multi));
}

void CurlWorker::start(Job job) {
    post(Command{Command::Kind::Start, std::move(job)});
}

void CurlWorker::cancel(std::uint64_t id) {
    Job job;
    job.id = id;
    post(Command{Command::Kind::Cancel, std::move(job)});
}

void CurlWorker::post(Command command) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

void CurlWorker::run() {
    auto *multi = static_cast<CURLM *>(m_multi);
    for (;;) {
        takeCommands();
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                break;
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        finishConnections();
        settleTransfers();
        flushReports();
        curl_multi_poll(multi, nullptr, 0, pollTimeoutMs(), nullptr);
    }
    for (auto &[id, t] : m_transfers) {
        for (auto &c : t->connections) {
            curl_multi_remove_handle(multi, c->easy);
        }
        if (t->fd >= 0) {
            ::close(t->fd);
        }
    }
    m_transfers.clear();
    std::lock_guard lock(m_mutex);
    for (const Command &c : m_commands) {
        if (c.job.bodyFd >= 0) {
            ::close(c.job.bodyFd);
        }
    }
    m_commands.clear();
}

void CurlWorker::takeCommands() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(m_mutex);
        if (m_quit) {
            return;
        }
        commands.swap(m_commands);
    }
    for (Command &c : commands) {
        if (c.kind == Command::Kind::Start) {
            addTransfer(std::move(c.job));
        } else {
            dropTransfer(c.job.id);
        }
    }
}

void CurlWorker::addTransfer(Job job) {
    auto owned = std::make_unique<Transfer>();
    Transfer &t = *owned;
    t.id = job.id;
    t.url = std::move(job.url);
    t.headers = std::move(job.headers);
    t.stallSeconds = job.stallSeconds;
    t.fd = job.bodyFd;
    t.bodyPath = std::move(job.bodyPath);
    t.callbacks = &m_callbacks;
    t.maxConnections = t.probe() ? 1 : std::clamp(job.connections, 1, kMaxConnections);
    m_transfers.emplace(t.id, std::move(owned));

    if (!t.probe() && job.range && job.range->first >= 0 && job.range->second > 0) {
        t.pieceFrom = job.range->first;
        t.maxConnections = 1;
        t.total = job.range->second;
        t.reportForced = true;
        t.parts.push_back(Part{0, t.total});
        connect(t, t.parts.back(), true);
    } else if (!t.probe() && job.resume.usable()) {
        // Go on from where the earlier run stopped; every request names the body it must be.
        t.total = job.resume.total;
        t.validator = job.resume.validator;
        for (const ResumePoint::Span &s : job.resume.missing) {
            t.parts.push_back(Part{s.from, s.to});
        }
        if (t.parts.empty()) {
            // Every byte is there; one request for what follows them says whether the body is
            // still that one (416: nothing follows) or has changed (200: the new body).
            t.checkingTail = true;
            t.parts.push_back(Part{t.total, t.total});
        }
        t.reportForced = true;
        t.splitting = t.maxConnections > 1;
        for (Part &p : t.parts) {
            if (static_cast<int>(t.connections.size()) >= t.maxConnections) {
                break;
            }
            if (!connect(t, p, true)) {
                break;
            }
        }
    } else {
        t.parts.push_back(Part{});
        connect(t, t.parts.back(), !t.probe());
    }
    if (t.failed()) {
        endTransfer(t.id);
    }
}

bool CurlWorker::connect(Transfer &t, Part &part, bool ranged) {
    auto c = std::make_unique<Connection>();
    c->owner = &t;
    c->part = &part;
    c->generation = t.generation;
    c->from = part.pos;
    // The check after the last byte asks for whatever follows it.
    c->askedEnd = t.checkingTail ? -1 : part.end;
    c->ranged = ranged;
    c->easy = curl_easy_init();
    if (c->easy == nullptr) {
        t.fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return false;
    }
    CURL *e = c->easy;
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    // Only web transfers, also after a redirect: a Location must not reach a local file.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Proxies come from the usual environment variables, which libcurl reads by itself.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // A connection that moves less than a byte a second for the whole stall time is given up.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, t.stallSeconds);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, t.stallSeconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Vidtrawl/" VIDTRAWL_VERSION_TEXT);
    // Always fetched afresh, never served from a cache on the way.
    c->headers = curl_slist_append(c->headers, "Cache-Control: no-cache");
    c->headers = curl_slist_append(c->headers, "Pragma: no-cache");
    if (ranged) {
        const std::int64_t at = t.piece() ? t.pieceFrom : 0;
        const std::string asked = rangeText(at + c->from, c->askedEnd < 0 ? -1 : at + c->askedEnd);
        c->headers = curl_slist_append(c->headers, ("Range: bytes=" + asked).c_str());
        if (!t.validator.empty()) {
            c->headers = curl_slist_append(c->headers, ("If-Range: " + t.validator).c_str());
        }
    }
    // The browser's own headers, so the site sees the session it served the page to. libcurl copies
    // both the User-Agent and the list's lines, so nothing here outlives the connection.
    for (const auto &header : t.headers) {
        if (!sendable(header) || sameName(header.first, "Range") || sameName(header.first, "If-Range")) {
            continue;
        }
        if (sameName(header.first, "User-Agent")) {
            curl_easy_setopt(e, CURLOPT_USERAGENT, header.second.c_str());
        } else {
            c->headers = curl_slist_append(c->headers, (header.first + ": " + header.second).c_str());
        }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, c->headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, c.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, c.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c->errbuf);
    curl_easy_setopt(e, CURLOPT_PRIVATE, c.get());
    if (curl_multi_add_handle(static_cast<CURLM *>(m_multi), e) != CURLM_OK) {
        t.fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return false;
    }
    part.connection = c.get();
    t.connections.push_back(std::move(c));
    return true;
}

void CurlWorker::closeConnection(Transfer &t, Connection &c) {
    curl_multi_remove_handle(static_cast<CURLM *>(m_multi), c.easy);
    // The parts of a body version given up on are gone, and with them this one's.
    if (c.generation == t.generation && c.part != nullptr && c.part->connection == &c) {
        c.part->connection = nullptr;
    }
    std::erase_if(t.connections, [&](const auto &owned) { return owned.get() == &c; });
}

void CurlWorker::dropTransfer(std::uint64_t id) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) {
        return;
    }
    Transfer &t = *it->second;
    for (auto &c : t.connections) {
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), c->easy);
    }
    t.connections.clear();
    if (t.fd >= 0) {
        ::close(t.fd);
    }
    m_transfers.erase(it);
}

void CurlWorker::endTransfer(std::uint64_t id) {
    auto node = m_transfers.extract(id);
    if (node.empty()) {
        return;
    }
    Transfer &t = *node.mapped();
    for (auto &c : t.connections) {
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), c->easy);
    }
    t.connections.clear();
    std::string error = t.failure;
    if (error.empty() && t.fd >= 0 && t.total >= 0 && ::ftruncate(t.fd, t.total) != 0) {
        error = "Cannot write " + t.bodyPath + ": " + errnoText(errno);
    }
    if (t.fd >= 0) {
        const int closed = ::close(t.fd);
        const int closeErrno = errno;
        t.fd = -1;
        if (closed != 0 && error.empty()) {
            error = "Cannot write " + t.bodyPath + ": " + errnoText(closeErrno);
        }
    }
    const Report report = t.makeReport();
    node = {};
    m_callbacks.finished(id, report, error);
}

void CurlWorker::finishConnections() {
    auto *multi = static_cast<CURLM *>(m_multi);
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        const CURLcode result = msg->data.result;
        Connection *c = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&c));
        Transfer &t = *c->owner;
        if (c->generation != t.generation || t.failed()) {
            // Its part belongs to a body version given up on, or the transfer ends anyway.
            closeConnection(t, *c);
            continue;
        }
        Part &part = *c->part;
        const bool ended = result == CURLE_OK || (result == CURLE_WRITE_ERROR && c->reachedEnd);
        if (c->wrote > 0) {
            part.failures = 0;
        }
        if (ended && t.checkingTail) {
            // The body is the one the file holds, every byte of it.
            t.checkingTail = false;
        } else if (ended && part.end < 0) {
            // A body of unknown size ends where its connection ends.
            part.end = part.pos;
        } else if (!ended || !part.done()) {
            // A connection cut, a server error or an answer shorter than asked: the part goes on
            // from its last byte after a pause, while the others go on; without ranges it cannot.
            const bool canResume = t.rangesServed && part.end >= 0;
            const bool retryable = ended || c->httpStatus == 0 ? (ended || retryableResult(result))
                                                               : retryableStatus(c->httpStatus);
            if (canResume && retryable && c->wrote > 0) {
                part.retryAt = {}; // it brought bytes: go on at once
            } else if (canResume && retryable && ++part.failures < kTriesPerPart) {
                part.retryAt = Clock::now() + kFirstRetryPause * (1 << (part.failures - 1));
            } else if (ended) {
                t.fail("The server sent " + std::to_string(c->wrote) + " bytes of the " +
                       std::to_string(c->askedEnd - c->from) + " asked for (bytes " +
                       rangeText(c->from, c->askedEnd) + ")");
            } else {
                t.fail(c->failureText(result, t.bodyPath));
            }
        }
        closeConnection(t, *c);
    }
}

void CurlWorker::settleTransfers() {
    const auto now = Clock::now();
    std::vector<std::uint64_t> ended;
    for (auto &[id, owned] : m_transfers) {
        Transfer &t = *owned;
        if (t.failed()) {
            ended.push_back(id);
            continue;
        }
        std::vector<Connection *> stale;
        for (const auto &c : t.connections) {
            if (c->generation != t.generation) {
                stale.push_back(c.get());
            }
        }
        for (Connection *c : stale) {
            closeConnection(t, *c);
        }
        if (t.freshDue) {
            // Started over after the body changed: one request for the whole body, as at first.
            t.freshDue = false;
            if (!connect(t, t.parts.front(), !t.probe() && t.askRanges)) {
                ended.push_back(id);
            }
            continue;
        }
        if (t.splitDue && (t.parts.size() != 1 || t.maxConnections <= 1 || t.total <= kSplitAbove)) {
            t.splitDue = false;
        }
        if (t.splitDue && now - t.answeredAt >= kSplitLook) {
            t.splitDue = false;
            Part &first = t.parts.front();
            const std::int64_t left = first.end - first.pos;
            const double seconds = std::chrono::duration<double>(now - t.answeredAt).count();
            const double rate = static_cast<double>(first.pos) / seconds;
            if (first.connection != nullptr &&
                (rate <= 0 || static_cast<double>(left) / rate > kSplitWorthSeconds)) {
                t.splitting = true;
                const std::int64_t count =
                    std::clamp<std::int64_t>(left / kSmallestPart, 1, t.maxConnections);
                const std::int64_t end = first.end;
                const std::int64_t piece = left / count;
                first.end = first.pos + piece;
                for (std::int64_t i = 1; i < count; ++i) {
                    const std::int64_t from = first.pos + i * piece;
                    t.parts.push_back(Part{from, i + 1 == count ? end : from + piece});
                }
            }
        }
        while (static_cast<int>(t.connections.size()) < t.maxConnections) {
            Part *idle = nullptr;
            bool waiting = false;
            for (Part &p : t.parts) {
                if (p.connection == nullptr && !p.done()) {
                    if (p.retryAt <= now) {
                        idle = &p;
                        break;
                    }
                    waiting = true;
                }
            }
            if (idle == nullptr && !waiting && t.splitting && t.rangesServed && t.total > kSplitAbove) {
                // Half of the largest part still being fetched, so no connection is left to finish
                // a long stretch alone at the end.
                Part *largest = nullptr;
                for (Part &p : t.parts) {
                    if (p.connection != nullptr && p.left() >= 2 * kSmallestSteal &&
                        (largest == nullptr || p.left() > largest->left())) {
                        largest = &p;
                    }
                }
                if (largest != nullptr) {
                    const std::int64_t middle = largest->pos + largest->left() / 2;
                    t.parts.push_back(Part{middle, largest->end});
                    largest->end = middle;
                    idle = &t.parts.back();
                }
            }
            if (idle == nullptr) {
                break;
            }
            if (!connect(t, *idle, true)) {
                break;
            }
        }
        if (t.failed()) {
            ended.push_back(id);
            continue;
        }
        const bool allDone = !t.checkingTail && std::all_of(t.parts.begin(), t.parts.end(),
                                                            [](const Part &p) { return p.done(); });
        if (t.connections.empty() && allDone) {
            ended.push_back(id);
        }
    }
    for (const std::uint64_t id : ended) {
        endTransfer(id);
    }
}

void CurlWorker::flushReports() {
    const auto now = Clock::now();
    for (auto &[id, t] : m_transfers) {
        if (t->reportDue(now)) {
            t->report(now);
        }
    }
}

int CurlWorker::pollTimeoutMs() const {
    const auto now = Clock::now();
    int timeout = kIdlePollMs;
    const auto until = [&](Clock::time_point due) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        timeout = std::min<int>(timeout, std::max<int>(1, static_cast<int>(ms)));
    };
    for (const auto &[id, t] : m_transfers) {
        if (t->bytes() != t->reported) {
            until(t->lastReport + kReportInterval);
        }
        if (t->splitDue) {
            until(t->answeredAt + kSplitLook);
        }
        for (const Part &p : t->parts) {
            if (p.connection == nullptr && !p.done() && p.retryAt > now) {
                until(p.retryAt);
            }
        }
    }
    return timeout;
}
