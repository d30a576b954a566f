/*
 * Serves the program's embedded page files to the web engine. A request first passes the origin
 * check, then the host check. An empty path or "/" is mapped to "/index.html", and the file is
 * answered with its Brotli-decoded content and its media type. Every answer, errors included, goes
 * through with_policy. That adds the content-security-policy header and, for a successful HTML
 * answer, a meta element at the start of the head.
 */
#include "shell/page_request.h"

namespace velmora::shell {
namespace {

constexpr std::string_view policy_header = "Content-Security-Policy";

/// `text` for a double-quoted attribute value.
std::string attribute_text(std::string_view text) {
    // Escapes &, ", < and >, so the value cannot close its quotes and any entity-like text is read
    // literally. For example, a"b becomes a&quot;b.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// `lower` must already be lower-case; only ASCII A to Z in `text` is folded, so "HEAD" and "Head"
// both match "head".
bool starts_with_ascii_nocase(std::string_view text, std::string_view lower) {
    if (text.size() < lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c) != lower[i]) {
            return false;
        }
    }
    return true;
}

/// Where the content of the first `<head ...>` tag begins, ASCII case-insensitively; without one, the end of a
/// leading doctype (which must stay first), else 0.
std::size_t head_content_start(std::string_view html) {
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const std::string_view rest = html.substr(at + 1);
        // Fewer than five bytes after '<' cannot hold "head" plus its following character, and no
        // later '<' can either.
        if (rest.size() < 5) {
            break;
        }
        // The character after "head" must close the tag or be whitespace, so "<header>" does not
        // match.
        const char after = rest[4];
        if (starts_with_ascii_nocase(rest, "head") &&
            (after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r')) {
            // The insertion point is just past the tag's first '>'. In "<html><head
            // lang=en><title>" it is the offset of "<title>".
            const std::size_t end = html.find('>', at);
            return end == std::string_view::npos ? 0 : end + 1;
        }
    }
    const std::size_t first = html.find_first_not_of(" \t\r\n");
    // For "<!DOCTYPE html><p>" the result is 15, just after the doctype. Text with neither a head
    // tag nor a leading doctype gets the element at offset 0.
    if (first != std::string_view::npos && starts_with_ascii_nocase(html.substr(first), "<!doctype")) {
        const std::size_t end = html.find('>', first);
        return end == std::string_view::npos ? 0 : end + 1;
    }
    return 0;
}

PageResponse with_policy(PageResponse response, std::string_view policy) {
    if (!policy.empty()) {
        response.headers.emplace_back(std::string(policy_header), std::string(policy));
        // The header goes on every answer, but only a successful HTML body is rewritten; the error
        // bodies are plain text.
        if (response.status == 200 && response.media_type.starts_with("text/html")) {
            response.body = with_policy_element(response.body, policy);
        }
    }
    return response;
}

} // namespace

std::string with_policy_element(std::string_view html, std::string_view content_security_policy) {
    const std::size_t at = head_content_start(html);
    std::string out;
    // The extra 64 bytes leave room for the fixed meta markup around the policy text.
    out.reserve(html.size() + content_security_policy.size() + 64);
    out.append(html.substr(0, at));
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    out += attribute_text(content_security_policy);
    out += "\">";
    out.append(html.substr(at));
    return out;
}

PageResponse serve_page_request(const EmbeddedAssets& assets, const PageRequest& request,
                                std::string_view content_security_policy) {
    // "null" is the origin of sandboxed and opaque documents; they are not the program's page either.
    if (!request.initiator.empty() && request.initiator != page_origin) {
        // An empty initiator (the window's own navigation) passes; any origin other than the
        // page's own is refused before the host is even looked at.
        return with_policy(PageResponse{403, "text/plain; charset=utf-8", "forbidden", {}}, content_security_policy);
    }
    if (request.host != page_host) {
        return with_policy(PageResponse{404, "text/plain; charset=utf-8", "not found", {}}, content_security_policy);
    }
    // Any other path is looked up exactly as given.
    const std::string_view key = request.path.empty() || request.path == "/" ? "/index.html" : request.path;
    const EmbeddedAsset* asset = assets.find(key);
    if (asset == nullptr) {
        return with_policy(PageResponse{404, "text/plain; charset=utf-8", "not found", {}}, content_security_policy);
    }
    auto content = brotli_decompress(asset->brotli);
    if (!content) {
        // The decoder's error text becomes the body of the 500 answer.
        return with_policy(PageResponse{500, "text/plain; charset=utf-8", content.error(), {}},
                           content_security_policy);
    }
    // The media type follows the looked-up key, so "/" is served with the index page's type.
    return with_policy(PageResponse{200, std::string(media_type_for(key)), std::move(*content), {}},
                       content_security_policy);
}

} // namespace velmora::shell
