#include "web_service/usage_client.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The usage request over WinHTTP, against a server of the test on 127.0.0.1 that answers each connection with the
// next of its scripted responses and keeps the requests' heads.
namespace velmora::web_service {
namespace {

/// The answer to one request, given its head.
using Responder = std::function<std::string(const std::string& head)>;

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::string> responses) {
        for (std::string& response : responses) {
            m_responses.push_back([response = std::move(response)](const std::string&) { return response; });
        }
        start();
    }
    explicit ScriptedServer(std::vector<Responder> responses) : m_responses(std::move(responses)) { start(); }

    ~ScriptedServer() {
        closesocket(m_listen); // ends a pending accept
        m_thread.join();
        WSACleanup();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] std::vector<std::string> heads() const {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

private:
    void start() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 4) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        int length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    void serve() {
        for (const Responder& respond : m_responses) {
            const SOCKET client = accept(m_listen, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                return;
            }
            std::string head;
            std::array<char, 4096> buffer{};
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int got = recv(client, buffer.data(), static_cast<int>(buffer.size()), 0);
                if (got <= 0) {
                    break;
                }
                head.append(buffer.data(), static_cast<std::size_t>(got));
            }
            {
                std::lock_guard lock(m_mutex);
                m_heads.push_back(head);
            }
            const std::string response = respond(head);
            send(client, response.data(), static_cast<int>(response.size()), 0);
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }

    std::vector<Responder> m_responses;
    SOCKET m_listen = INVALID_SOCKET;
    unsigned short m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::thread m_thread;
};

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string response(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "Connection: close\r\n\r\n" + body;
}

const std::string answer_json = R"({"five_hour":{"utilization":42.0,"resets_at":"2026-06-15T15:00:00Z"},)"
                                R"("seven_day":{"utilization":7.5,"resets_at":"2026-06-20T12:00:00Z"}})";

UsageRequestOptions options_at_noon() {
    UsageRequestOptions options;
    options.connect_timeout = std::chrono::milliseconds(5000);
    options.total_timeout = std::chrono::milliseconds(10000);
    options.now = [] { return timeutil::parse_rfc3339("2026-06-15T12:00:00Z").value(); };
    return options;
}

TEST(WinHttpUsageRequest, SendsTheSessionCookieAndHeadersAndReadsTheAnswer) {
    ScriptedServer server({response("200 OK", "Content-Type: application/json\r\n", answer_json)});
    const auto limits = fetch_organization_usage(server.origin(), "sk-ant-key", "org 1", options_at_noon());
    ASSERT_TRUE(limits.has_value()) << limits.error();
    EXPECT_TRUE(limits->available);
    EXPECT_DOUBLE_EQ(limits->session.percent, 42.0);
    EXPECT_EQ(limits->session.resets_in_minutes, 180);
    EXPECT_DOUBLE_EQ(limits->week_all.percent, 7.5);
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind("GET /api/organizations/org%201/usage HTTP/1.1\r\n", 0), 0u) << heads[0];
    for (const char* line : {"Cookie: sessionKey=sk-ant-key\r\n", "anthropic-client-platform: web_claude_ai\r\n",
                             "anthropic-client-version: 1.0.0\r\n", "Accept: */*\r\n"}) {
        EXPECT_NE(heads[0].find(line), std::string::npos) << line << " in " << heads[0];
    }
    EXPECT_NE(heads[0].find("Referer: " + server.origin() + "/\r\n"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("Origin: " + server.origin() + "\r\n"), std::string::npos) << heads[0];
}

TEST(WinHttpUsageRequest, FollowsARedirectAndDecodesGzip) {
    // {"five_hour":{"utilization":42.0,"resets_at":"2026-06-15T15:00:00Z"}} compressed with gzip.
    const unsigned char gzipped[] = {
        0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab, 0x56, 0x4a, 0xcb, 0x2c, 0x4b, 0x8d, 0xcf,
        0xc8, 0x2f, 0x2d, 0x52, 0xb2, 0xaa, 0x56, 0x2a, 0x2d, 0xc9, 0xcc, 0xc9, 0xac, 0x4a, 0x2c, 0xc9, 0xcc, 0xcf,
        0x53, 0xb2, 0x32, 0x31, 0xd2, 0x33, 0xd0, 0x51, 0x2a, 0x4a, 0x2d, 0x4e, 0x2d, 0x29, 0x8e, 0x4f, 0x2c, 0x51,
        0xb2, 0x52, 0x32, 0x32, 0x30, 0x32, 0xd3, 0x35, 0x30, 0xd3, 0x35, 0x34, 0x0d, 0x31, 0x34, 0xb5, 0x32, 0x30,
        0x00, 0xa2, 0x28, 0xa5, 0xda, 0x5a, 0x00, 0xd0, 0x9a, 0x88, 0x5d, 0x45, 0x00, 0x00, 0x00};
    const std::string body(reinterpret_cast<const char*>(gzipped), sizeof gzipped);
    // Compressed only when asked for, as a server does.
    const Responder moved = [&](const std::string& head) {
        return head.find("gzip") != std::string::npos
                   ? response("200 OK", "Content-Encoding: gzip\r\n", body)
                   : response("200 OK", "", R"({"five_hour":{"utilization":42.0,"resets_at":"2026-06-15T15:00:00Z"}})");
    };
    ScriptedServer server(std::vector<Responder>{
        [](const std::string&) { return response("302 Found", "Location: /moved\r\n", ""); }, moved});
    const auto limits = fetch_organization_usage(server.origin(), "sk-ant-key", "org", options_at_noon());
    ASSERT_TRUE(limits.has_value()) << limits.error();
    EXPECT_DOUBLE_EQ(limits->session.percent, 42.0);
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].rfind("GET /moved HTTP/1.1\r\n", 0), 0u) << heads[1];
    // Windows 8.1 and later decode gzip in the client and ask for it; Wine's client does neither.
    if (!under_wine()) {
        EXPECT_NE(heads[1].find("gzip"), std::string::npos) << "gzip asked for: " << heads[1];
    }
}

TEST(WinHttpUsageRequest, ARefusedStatusAndAnUnreadableBodyAreTheirMessages) {
    ScriptedServer server({response("401 Unauthorized", "", "{}"), response("200 OK", "", "not json")});
    const auto refused = fetch_organization_usage(server.origin(), "sk-ant-key", "org", options_at_noon());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "HTTP 401 \xe2\x80\x94 sessionKey invalide/expir\xc3\xa9 ?");
    const auto unreadable = fetch_organization_usage(server.origin(), "sk-ant-key", "org", options_at_noon());
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().rfind("r\xc3\xa9ponse illisible: ", 0), 0u) << unreadable.error();
}

TEST(WinHttpUsageRequest, NoServerIsANetworkFailure) {
    std::string origin;
    {
        ScriptedServer closed(std::vector<std::string>{});
        origin = closed.origin();
    }
    const auto failed = fetch_organization_usage(origin, "sk-ant-key", "org", options_at_noon());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("r\xc3\xa9seau: ", 0), 0u) << failed.error();
    EXPECT_EQ(failed.error().find("sk-ant-key"), std::string::npos);
}

} // namespace
} // namespace velmora::web_service
