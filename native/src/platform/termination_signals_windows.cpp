#include "platform/termination_signals.h"

#include "platform/win32_text.h"

#include <winsock2.h>

#include <windows.h>

#include <array>
#include <atomic>

// On Windows the requests are the console's control events (Ctrl+C, Ctrl+Break, the console closed, the user
// logging off, the system shutting down), each written as one byte to a loopback socket pair, the only kind of
// descriptor Qt's socket notifier watches there. A program without a console gets its log-off and shutdown as
// window messages, which Qt turns into its own quit.
namespace velmora::platform {
namespace {

std::atomic<SOCKET> request_socket{INVALID_SOCKET};

BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        const SOCKET socket = request_socket.load();
        if (socket == INVALID_SOCKET) {
            return FALSE;
        }
        const char byte = 1;
        send(socket, &byte, 1, 0);
        return TRUE;
    }
    default: return FALSE;
    }
}

std::string socket_text(const char* what) {
    return std::string(what) + ": " + error_text(static_cast<std::uint32_t>(WSAGetLastError()));
}

/// A connected pair of loopback sockets: the first one reads what the second one writes.
std::expected<std::array<SOCKET, 2>, std::string> socket_pair() {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return std::unexpected(socket_text("cannot create the request socket"));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    SOCKET writer = INVALID_SOCKET;
    SOCKET reader = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (writer != INVALID_SOCKET && connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            reader = accept(listener, nullptr, nullptr);
        }
    }
    const std::string failure = socket_text("cannot connect the request sockets");
    closesocket(listener);
    if (reader == INVALID_SOCKET) {
        if (writer != INVALID_SOCKET) {
            closesocket(writer);
        }
        return std::unexpected(failure);
    }
    u_long non_blocking = 1;
    ioctlsocket(reader, FIONBIO, &non_blocking);
    ioctlsocket(writer, FIONBIO, &non_blocking);
    return std::array<SOCKET, 2>{reader, writer};
}

} // namespace

std::expected<TerminationSignals, std::string> TerminationSignals::install() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return std::unexpected(std::string("the sockets cannot start"));
    }
    auto pair = socket_pair();
    if (!pair) {
        WSACleanup();
        return std::unexpected(pair.error());
    }
    // The handle values fit the descriptor of the interface: the system hands out small ones.
    TerminationSignals installed(static_cast<int>((*pair)[0]), static_cast<int>((*pair)[1]));
    SOCKET none = INVALID_SOCKET;
    if (!request_socket.compare_exchange_strong(none, (*pair)[1])) {
        return std::unexpected(std::string("the termination signals are handled already"));
    }
    if (!SetConsoleCtrlHandler(on_console_control, TRUE)) {
        return std::unexpected("cannot handle the console's control events: " + last_error_text());
    }
    return installed;
}

TerminationSignals::TerminationSignals(TerminationSignals&& other) noexcept
    : m_read_fd(other.m_read_fd), m_write_fd(other.m_write_fd) {
    other.m_read_fd = -1;
    other.m_write_fd = -1;
}

TerminationSignals::~TerminationSignals() {
    if (m_write_fd >= 0) {
        SOCKET mine = static_cast<SOCKET>(m_write_fd);
        if (request_socket.compare_exchange_strong(mine, INVALID_SOCKET)) {
            SetConsoleCtrlHandler(on_console_control, FALSE);
        }
        closesocket(static_cast<SOCKET>(m_write_fd));
    }
    if (m_read_fd >= 0) {
        closesocket(static_cast<SOCKET>(m_read_fd));
        WSACleanup();
    }
}

bool TerminationSignals::take() {
    bool any = false;
    std::array<char, 64> bytes{};
    while (recv(static_cast<SOCKET>(m_read_fd), bytes.data(), static_cast<int>(bytes.size()), 0) > 0) {
        any = true;
    }
    return any;
}

} // namespace velmora::platform
