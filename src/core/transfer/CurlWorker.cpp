#include "core/transfer/CurlWorker.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReportInterval = std::chrono::milliseconds(CurlWorker::kReportIntervalMs);
// Large reads keep the number of write calls low on fast links; the buffer is the only memory a
// transfer holds, whatever the size of the body.
constexpr long kBufferSize = 512L * 1024;
constexpr int kIdlePollMs = 1000;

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

std::string_view trimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

} // namespace

struct CurlWorker::Transfer {
    std::uint64_t id = 0;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    int fd = -1;
    std::string bodyPath;
    const Callbacks *callbacks = nullptr;
    std::int64_t received = 0;
    std::int64_t total = 0;
    std::int64_t reported = 0; // bytes of the latest report
    bool totalReported = false;
    Clock::time_point lastReport{};
    int writeErrno = 0;
    long httpStatus = 0;
    std::string statusLine;
    char errbuf[CURL_ERROR_SIZE] = {};

    Transfer() = default;
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;
    // The handle must already be out of the multi handle.
    ~Transfer() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    bool reportDue(Clock::time_point now) const {
        return received != reported && now - lastReport >= kReportInterval;
    }
    void report(Clock::time_point now) {
        reported = received;
        lastReport = now;
        totalReported = totalReported || total > 0;
        callbacks->progress(id, received, total);
    }
    // The first report that knows the total goes out at once, so a size probe can stop early.
    void maybeReport(Clock::time_point now) {
        if ((total > 0 && !totalReported) || reportDue(now)) {
            report(now);
        }
    }

    std::string failureText(CURLcode result) const {
        if (writeErrno != 0) {
            return "Cannot write " + bodyPath + ": " + errnoText(writeErrno);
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

namespace {

size_t onHeader(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<CurlWorker::Transfer *>(user);
    const size_t length = size * count;
    const std::string_view line = trimLineEnd(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        t->statusLine = std::string(line);
        return length;
    }
    if (!line.empty()) {
        return length;
    }
    // End of one response's headers. Redirects are followed by libcurl and carry no body for
    // us; an error answer stops the transfer before its body reaches the file.
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400) {
        t->httpStatus = code;
        return 0;
    }
    if (code >= 200 && code < 300) {
        curl_off_t contentLength = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
        if (contentLength > 0) {
            t->total = contentLength;
            t->maybeReport(Clock::now());
        }
    }
    return length;
}

size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<CurlWorker::Transfer *>(user);
    const size_t length = size * count;
    if (t->fd >= 0) {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(t->fd, data + done, length - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                t->writeErrno = n < 0 ? errno : ENOSPC;
                return 0;
            }
            done += static_cast<size_t>(n);
        }
    }
    t->received += static_cast<std::int64_t>(length);
    t->maybeReport(Clock::now());
    return length;
}

} // namespace

CurlWorker::CurlWorker(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {
    initCurlOnce();
    m_multi = curl_multi_init();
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
        finishTransfers();
        flushReports();
        curl_multi_poll(multi, nullptr, 0, pollTimeoutMs(), nullptr);
    }
    for (auto &[id, transfer] : m_transfers) {
        curl_multi_remove_handle(multi, transfer->easy);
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
    auto t = std::make_unique<Transfer>();
    t->id = job.id;
    t->fd = job.bodyFd;
    t->bodyPath = std::move(job.bodyPath);
    t->callbacks = &m_callbacks;
    t->easy = curl_easy_init();
    if (t->easy == nullptr) {
        t.reset(); // closes the body file before the report
        m_callbacks.finished(job.id, 0, 0, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return;
    }
    CURL *e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, job.url.c_str());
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
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, job.stallSeconds);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, job.stallSeconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Vidtrawl/" VIDTRAWL_VERSION_TEXT);
    // Always fetched afresh, never served from a cache on the way.
    t->headers = curl_slist_append(t->headers, "Cache-Control: no-cache");
    t->headers = curl_slist_append(t->headers, "Pragma: no-cache");
    // The browser's own headers, so the site sees the session it served the page to. libcurl copies
    // both the User-Agent and the list's lines, so nothing here outlives the job.
    for (const auto &header : job.headers) {
        if (!sendable(header)) {
            continue;
        }
        if (sameName(header.first, "User-Agent")) {
            curl_easy_setopt(e, CURLOPT_USERAGENT, header.second.c_str());
        } else {
            t->headers = curl_slist_append(t->headers, (header.first + ": " + header.second).c_str());
        }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_multi_add_handle(static_cast<CURLM *>(m_multi), e);
    m_transfers.emplace(job.id, std::move(t));
}

void CurlWorker::dropTransfer(std::uint64_t id) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end()) {
        return;
    }
    curl_multi_remove_handle(static_cast<CURLM *>(m_multi), it->second->easy);
    m_transfers.erase(it);
}

void CurlWorker::finishTransfers() {
    auto *multi = static_cast<CURLM *>(m_multi);
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        CURL *easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        Transfer *t = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char **>(&t));
        std::string error = t->failureText(result);
        curl_multi_remove_handle(multi, easy);
        auto node = m_transfers.extract(t->id);
        if (t->fd >= 0) {
            const int closed = ::close(t->fd);
            const int closeErrno = errno;
            t->fd = -1;
            if (closed != 0 && error.empty()) {
                error = "Cannot write " + t->bodyPath + ": " + errnoText(closeErrno);
            }
        }
        const std::uint64_t id = t->id;
        const std::int64_t bytes = t->received;
        const std::int64_t total = t->total;
        node = {};
        m_callbacks.finished(id, bytes, total, error);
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
    for (const auto &[id, t] : m_transfers) {
        if (t->received != t->reported) {
            const auto due =
                std::chrono::duration_cast<std::chrono::milliseconds>(t->lastReport + kReportInterval - now);
            timeout = std::min<int>(timeout, std::max<int>(1, static_cast<int>(due.count())));
        }
    }
    return timeout;
}
