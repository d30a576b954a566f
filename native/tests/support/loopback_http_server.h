#pragma once

#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

/// One scripted answer of the loopback server, used for one request.
struct ScriptedResponse {
    int status = 200;
    /// Sent instead of the status line made from `status` (without its line end).
    std::optional<std::string> status_line;
    std::vector<std::pair<std::string, std::string>> headers; ///< sent after the status line, in order
    std::string body;
    bool gzip = false; ///< send `body` gzip-compressed with "Content-Encoding: gzip"
    /// Send the head with the full Content-Length but only this many body bytes, then close the connection.
    std::optional<std::size_t> cut_body_after;
    bool close_before_head = false; ///< read the request, then close without sending a byte
    bool never_answer = false;      ///< read the request, then keep the connection open and silent until stopped
};

/// What the server received for one request.
struct RecordedRequest {
    std::string request_line;                                 ///< e.g. "GET /path HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; ///< in the order received

    /// The value of the first header named `name` (ASCII case-insensitive), if any.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

/// A bounded HTTP/1.1 server on 127.0.0.1 (port chosen by the system) that answers requests with the scripted
/// responses in order, one connection at a time, each answer closing its connection. Requests beyond the script
/// get a 500. It stops on destruction, or by itself after `lifetime`.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::vector<ScriptedResponse> script,
                                std::chrono::milliseconds lifetime = std::chrono::seconds(60));
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// "http://127.0.0.1:PORT"
    [[nodiscard]] std::string origin() const;
    /// The requests received so far.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void handle_connection(int fd);
    bool wait_readable(int fd) const;

    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::vector<ScriptedResponse> m_script;
    std::size_t m_next = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// `data` compressed in the gzip format.
[[nodiscard]] std::string gzip_compress(std::string_view data);

/// Unsets every proxy variable the client reads for the lifetime of the object, restoring them after.
class ClearedProxyVariables {
public:
    ClearedProxyVariables() {
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy"}) {
            m_cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        }
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_cleared;
};

} // namespace velmora::test
