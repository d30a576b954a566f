/*
 * Routes SIGINT, SIGTERM and SIGHUP into a non-blocking pipe. install creates the pipe and claims
 * the process-wide write descriptor with a compare-and-swap, so only one instance is active. It
 * then sets the handlers and unblocks each signal in the calling thread. The handler writes one
 * byte, and take drains the read end. Destruction releases the claim, restores default actions
 * only if this instance held the claim, and closes both ends.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace velmora::platform {
namespace {

constexpr std::array<int, 3> handled_signals = {SIGINT, SIGTERM, SIGHUP};

// The handler's only state: where it writes. A signal handler cannot be given a parameter.
std::atomic<int> signal_write_fd{-1};

// The handler saves and restores errno, because write may change it while the interrupted code is
// reading it.
extern "C" void on_termination_signal(int) {
    const int saved_errno = errno;
    const int fd = signal_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a request: dropping this byte loses nothing.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = saved_errno;
}

std::string system_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void restore_default_actions() {
    for (const int number : handled_signals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

} // namespace

std::expected<TerminationSignals, std::string> TerminationSignals::install() {
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected(system_text("cannot create the signal pipe"));
    }
    // Built before the claim, so every early return closes both pipe ends. If a sigaction fails
    // after the claim, this destructor also clears the claim and restores the defaults.
    TerminationSignals installed(fds[0], fds[1]);
    int expected = -1;
    // Fails when another instance already holds the claim; that instance's handlers keep writing
    // to its own pipe.
    if (!signal_write_fd.compare_exchange_strong(expected, fds[1])) {
        return std::unexpected(std::string("the termination signals are handled already"));
    }
    for (const int number : handled_signals) {
        struct sigaction action {};
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets many system calls interrupted by the handler resume instead of failing
        // with EINTR.
        action.sa_flags = SA_RESTART;
        if (sigaction(number, &action, nullptr) != 0) {
            return std::unexpected(system_text("cannot handle a termination signal"));
        }
        // A signal ignored by the parent (a shell's background job ignores SIGINT) is handled all the same.
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, number);
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    }
    return installed;
}

// The moved-from object is left with -1 on both ends, so its destructor neither closes descriptors
// nor releases the claim.
TerminationSignals::TerminationSignals(TerminationSignals&& other) noexcept
    : m_read_fd(other.m_read_fd), m_write_fd(other.m_write_fd) {
    other.m_read_fd = -1;
    other.m_write_fd = -1;
}

TerminationSignals::~TerminationSignals() {
    if (m_write_fd >= 0) {
        int mine = m_write_fd;
        // Only the instance whose write end is the registered one clears it and restores defaults.
        if (signal_write_fd.compare_exchange_strong(mine, -1)) {
            restore_default_actions();
        }
        close(m_write_fd);
    }
    if (m_read_fd >= 0) {
        close(m_read_fd);
    }
}

bool TerminationSignals::take() {
    bool any = false;
    std::array<char, 64> bytes{};
    for (;;) {
        // The read end is non-blocking, so once the pipe is empty read returns -1 with EAGAIN and
        // the loop ends. Several bytes, meaning several requests, still give a single true.
        const ssize_t got = read(m_read_fd, bytes.data(), bytes.size());
        if (got > 0) {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return any;
    }
}

} // namespace velmora::platform
