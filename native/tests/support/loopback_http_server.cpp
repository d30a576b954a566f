#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace velmora::test {
namespace {

// Each poll waits at most 20 ms, which bounds how long the thread takes to notice m_stop or the
// deadline.
constexpr int kPollSliceMs = 20;

// ASCII-only lowering, so header lookup ignores case without depending on the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; an error or zero-byte send ends
// the attempt quietly.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Codes not listed get the reason "Status", e.g. 404 is sent as "HTTP/1.1 404 Status".
std::string reason_for(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// Names are compared case-insensitively and the first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower_ascii(name);
    for (const auto& [key, value] : headers) {
        if (lower_ascii(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

std::string gzip_compress(std::string_view data) {
    z_stream stream{};
    // A windowBits of 15+16 makes zlib write a gzip header and trailer instead of a zlib wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound plus 32 spare bytes lets a single Z_FINISH call fit; the string is then shrunk
    // to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // deflateEnd has already run, so the stream is freed on this error path too.
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

// The deadline is fixed here, so after `lifetime` the server stops accepting and waiting even if
// it is never destroyed.
LoopbackHttpServer::LoopbackHttpServer(std::vector<ScriptedResponse> script, std::chrono::milliseconds lifetime)
    : m_deadline(std::chrono::steady_clock::now() + lifetime), m_script(std::move(script)) {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, which getsockname reads back into m_port.
    address.sin_port = 0;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 16) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The thread starts last, after the socket is listening and m_port is set.
    m_thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The serving loops check m_stop between polls, so join returns within about one poll slice.
    // The listening socket is closed only after the thread has exited.
    m_stop = true;
    m_thread.join();
    ::close(m_listen_fd);
}

std::string LoopbackHttpServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Returns true once `fd` is readable. It returns false on a poll error (an interrupted poll
// included), on stop, or at the deadline.
bool LoopbackHttpServer::wait_readable(int fd) const {
    while (!m_stop && std::chrono::steady_clock::now() < m_deadline) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kPollSliceMs);
        if (ready > 0) {
            return true;
        }
        if (ready < 0) {
            return false;
        }
    }
    return false;
}

void LoopbackHttpServer::serve() {
    while (wait_readable(m_listen_fd)) {
        // A failed accept is skipped. Because each connection is served to the end before the next
        // accept, a never_answer response delays all later connections.
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        handle_connection(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::handle_connection(int fd) {
    std::string received;
    std::size_t head_end = std::string::npos;
    // Reads until the first CRLFCRLF; any bytes after it, such as a request body, are ignored.
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_readable(fd)) {
            return;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }

    RecordedRequest request;
    const std::string_view head(received.data(), head_end);
    std::size_t line_start = 0;
    bool first = true;
    // Uses <= so the last line, which has no CRLF of its own, is still read. For the head "GET /
    // HTTP/1.1\r\nHost: x" (23 bytes), the lines are 0..14, then 16..23, and line_start then
    // becomes 25 and ends the loop.
    while (line_start <= head.size()) {
        std::size_t line_end = head.find("\r\n", line_start);
        if (line_end == std::string_view::npos) {
            line_end = head.size();
        }
        const std::string_view line = head.substr(line_start, line_end - line_start);
        if (first) {
            request.request_line = std::string(line);
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
        }
        line_start = line_end + 2;
    }

    ScriptedResponse response;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
        // Responses are used in order of arrival. The request is recorded even when it is
        // unscripted or its response closes at once.
        if (m_next < m_script.size()) {
            response = m_script[m_next++];
        } else {
            response.status = 500;
            response.body = "unscripted request";
        }
    }

    // Returning without a reply lets serve close the socket before any head is sent.
    if (response.close_before_head) {
        return;
    }
    if (response.never_answer) {
        // Holds the connection open without replying until stop or the deadline.
        while (!m_stop && std::chrono::steady_clock::now() < m_deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
        }
        return;
    }
    const std::string body = response.gzip ? gzip_compress(response.body) : response.body;
    // A scripted status_line replaces the whole first line, so a test can send one that the status
    // code could not produce.
    std::string out = response.status_line.value_or("HTTP/1.1 " + std::to_string(response.status) + " " +
                                                    reason_for(response.status)) +
                      "\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    if (response.gzip) {
        out += "Content-Encoding: gzip\r\n";
    }
    // The length is that of the full body even when it is cut, e.g. a 100-byte body cut after 10
    // declares 100 but sends only 10.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (response.cut_body_after) {
        out += body.substr(0, *response.cut_body_after);
    } else {
        out += body;
    }
    // Shutting down the write side after sending signals the end of the response before serve
    // closes the socket.
    send_all(fd, out);
    ::shutdown(fd, SHUT_WR);
}

} // namespace velmora::test
