#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The capture service's connection to the program's message window: a local stream socket at a
// path, carrying length-prefixed messages. Non-blocking; the listener's loop polls fd().
class MessageWindowLink {
public:
    // What may wait for the program before new captures are turned away as busy.
    static constexpr std::size_t kMaxQueued = 4 * 1024 * 1024;

    explicit MessageWindowLink(std::string path);
    ~MessageWindowLink();
    MessageWindowLink(const MessageWindowLink &) = delete;
    MessageWindowLink &operator=(const MessageWindowLink &) = delete;

    enum class Send { Queued, Busy, Unreachable };
    // Queues one message (connecting first when needed) and writes what the socket takes now.
    Send send(std::string_view message);

    int fd() const { return m_fd; }
    bool wantsWrite() const { return m_fd >= 0 && m_sent < m_out.size(); }
    // Writes what is queued; the socket became writable.
    void flush();
    // The program's side closed the connection or failed: forget it and what was queued.
    void reset();

private:
    bool connectToWindow();

    std::string m_path;
    int m_fd = -1;
    std::string m_out;
    std::size_t m_sent = 0;
};
