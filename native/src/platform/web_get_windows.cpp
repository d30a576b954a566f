/*
 * Performs one blocking HTTP or HTTPS GET through WinHTTP. `web_get` splits the URL and opens a
 * session through `open_session`, with the named proxy or the system's settings. It then connects,
 * opens the request, sets options and the caller's headers, sends, reads the status, and reads the
 * body in 16 KiB chunks until a read returns nothing. Each WinHTTP handle sits in an
 * `InternetHandle`, so the request, connection and session close in reverse order on every return
 * path. `exchange_failure` sorts network errors into kinds, while `failure` reports everything
 * else as `other`.
 */
#include "platform/web_get.h"

#include "platform/win32_text.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <array>

namespace velmora::platform {
namespace {

/// A WinHTTP handle (session, connection or request), closed on destruction.
class InternetHandle {
public:
    // May hold null, which is how a failed WinHTTP open call shows up through `operator bool`.
    explicit InternetHandle(HINTERNET handle = nullptr) : m_handle(handle) {}
    ~InternetHandle() {
        if (m_handle != nullptr) {
            WinHttpCloseHandle(m_handle);
        }
    }
    // A copy would close the same handle twice; with no move either, each handle stays in the
    // scope that opened it.
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    [[nodiscard]] HINTERNET get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HINTERNET m_handle;
};

/// The text of the last WinHTTP error: its own messages live in winhttp.dll, not in the system's table.
std::string winhttp_error_text() {
    return module_error_text(GetLastError(), L"winhttp.dll");
}

// Used for errors that are not classified, such as a bad URL, a refused header or a failed handle
// creation.
std::unexpected<WebFailure> failure(std::string what, bool after_head = false) {
    return std::unexpected(WebFailure{std::move(what), after_head, WebFailure::Kind::other});
}

/// The last WinHTTP error as a failure of the exchange, of its kind.
std::unexpected<WebFailure> exchange_failure(bool after_head = false) {
    const DWORD error = GetLastError();
    WebFailure::Kind kind = WebFailure::Kind::other;
    // Resolution, connect and broken-connection errors count as `no_connection`,
    // `ERROR_WINHTTP_TIMEOUT` as `timed_out`, and anything else as `other`.
    switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR: kind = WebFailure::Kind::no_connection; break;
    case ERROR_WINHTTP_TIMEOUT: kind = WebFailure::Kind::timed_out; break;
    default: break;
    }
    // Put back so that `winhttp_error_text`, which reads `GetLastError` itself, describes this
    // same code.
    SetLastError(error);
    return std::unexpected(WebFailure{winhttp_error_text(), after_head, kind});
}

// Clamps to [1, 0x7FFFFFFF] for the int parameters of `WinHttpSetTimeouts`, where zero would mean
// no timeout at all. For example, 0 ms becomes 1 ms and 3'000'000'000 ms becomes 2'147'483'647 ms.
int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, 0x7FFFFFFF));
}

InternetHandle open_session(const WebGet& request) {
    if (!request.proxy.empty()) {
        std::string bypass = request.proxy_bypass;
        // WinHTTP separates bypass entries with semicolons, so "a.local,b.local" becomes
        // "a.local;b.local".
        std::replace(bypass.begin(), bypass.end(), ',', ';');
        const std::wstring proxy = widen(request.proxy);
        const std::wstring bypass_list = widen(bypass);
        return InternetHandle(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                          bypass_list.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass_list.c_str(), 0));
    }
    // The proxy of the user's settings, automatic configuration included; older systems know only the static one.
    if (HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0)) {
        return InternetHandle(session);
    }
    // Used when the automatic-proxy open fails; the result may still be null, which `web_get`
    // checks.
    return InternetHandle(
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
}

} // namespace

std::expected<WebAnswer, WebFailure> web_get(const WebGet& request) {
    // Taken before any work, so the deadline covers the whole call; the body loop checks it
    // between reads.
    const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 makes `WinHttpCrackUrl` return pointers into `url` rather than copies, so
    // host and path are copied out of it below.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        return failure("the URL cannot be read: " + winhttp_error_text());
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return failure("only http and https URLs are fetched");
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) {
        path = L"/";
    }

    const InternetHandle session = open_session(request);
    if (!session) {
        return failure("the HTTPS client could not be created: " + winhttp_error_text());
    }
    const int connect = milliseconds(request.connect_timeout);
    const int total = milliseconds(request.total_timeout);
    // Name resolution and connecting get the connect timeout; sending and receiving get the total
    // timeout.
    WinHttpSetTimeouts(session.get(), connect, connect, total, total);

    // `nPort` is the URL's explicit port or the scheme's default filled in by `WinHttpCrackUrl`.
    const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        return failure(winhttp_error_text());
    }
    const InternetHandle handle(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) {
        return failure(winhttp_error_text());
    }
    // A negative `max_redirects` is passed as 0.
    DWORD redirects = static_cast<DWORD>(std::max(request.max_redirects, 0));
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    // The request carries its own Cookie header; nothing the client keeps is added to it.
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);
    // gzip asked for and decoded by the client where it can (Windows 8.1 and later).
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP;
    // The result is not checked, so where the option is refused the request goes on without it.
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);

    // Each line ends with CRLF: {"Accept: a", "Cookie: b"} becomes "Accept: a\r\nCookie: b\r\n".
    std::wstring headers;
    for (const std::string& line : request.header_lines) {
        headers += widen(line);
        headers += L"\r\n";
    }
    // ADD together with REPLACE replaces a header of the same name already on the request, or else
    // adds it.
    if (!headers.empty() && !WinHttpAddRequestHeaders(handle.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return failure("the request's headers are refused: " + winhttp_error_text());
    }
    // A failure here comes before the answer's head, so `after_head` stays false.
    if (!WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(handle.get(), nullptr)) {
        return exchange_failure();
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    // The numeric flag writes the status code straight into the DWORD instead of returning text.
    if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return failure(winhttp_error_text());
    }

    WebAnswer answer{static_cast<long>(status), {}};
    std::array<char, 16384> buffer{};
    for (;;) {
        // Checked only between reads, so a read blocked up to the receive timeout can overrun the
        // deadline by that much.
        if (std::chrono::steady_clock::now() > deadline) {
            return failure("the exchange took longer than " + std::to_string(request.total_timeout.count()) + " ms",
                           true);
        }
        DWORD got = 0;
        if (!WinHttpReadData(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            return exchange_failure(true);
        }
        // A successful read of zero bytes is the end of the body.
        if (got == 0) {
            break;
        }
        answer.body.append(buffer.data(), got);
    }
    return answer;
}

} // namespace velmora::platform
