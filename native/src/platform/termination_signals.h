#pragma once

#include <expected>
#include <string>

namespace velmora::platform {

/// The session's requests to end the program (on Linux: SIGINT, SIGTERM and SIGHUP), turned into bytes on a
/// descriptor that an event loop can watch: each request makes `fd()` readable. The signal handler only writes one
/// byte to a non-blocking pipe; everything else happens in the reader. One per process; while it lives, the
/// signals no longer end the process by themselves. Destroying it restores their default actions.
class TerminationSignals {
public:
    /// Installs the handlers. Fails, with the system's text, when the pipe or a handler cannot be set up.
    [[nodiscard]] static std::expected<TerminationSignals, std::string> install();

    TerminationSignals(TerminationSignals&& other) noexcept;
    TerminationSignals& operator=(TerminationSignals&&) = delete;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;
    ~TerminationSignals();

    /// Readable when a request arrived.
    [[nodiscard]] int fd() const { return m_read_fd; }
    /// Reads every pending request; true when there was at least one.
    bool take();

private:
    TerminationSignals(int read_fd, int write_fd) : m_read_fd(read_fd), m_write_fd(write_fd) {}

    int m_read_fd = -1;
    int m_write_fd = -1;
};

} // namespace velmora::platform
