#include "sources/scan_roots_format.h"

#include "platform/fs.h"

#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <string_view>

namespace velmora::sources {
namespace {

/// True for the characters written as `\u{hex}`: those that do not print (controls, format characters,
/// surrogates, private use, unassigned, separators other than the space) and those that extend the character
/// before them (combining marks), which would otherwise attach to the quote or backslash before them.
bool needs_unicode_escape(utf8proc_int32_t code_point) {
    if (code_point == ' ') {
        return false;
    }
    switch (utf8proc_category(code_point)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS: return true;
    case UTF8PROC_CATEGORY_SK:
        // Emoji skin-tone modifiers extend graphemes but print on their own.
        return false;
    default: return utf8proc_get_property(code_point)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
    }
}

template <typename... Args> void append_printf(std::string& out, const char* format, Args... args) {
    std::array<char, 16> buffer{};
    const int written = std::snprintf(buffer.data(), buffer.size(), format, args...);
    if (written > 0) {
        out.append(buffer.data(), static_cast<std::size_t>(written));
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8proc_int32_t code_point = -1;
        const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
        const utf8proc_ssize_t length =
            utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
        if (length <= 0) {
            append_printf(out, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[pos])));
            ++pos;
            continue;
        }
        const std::string_view encoded = text.substr(pos, static_cast<std::size_t>(length));
        pos += static_cast<std::size_t>(length);
        switch (code_point) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        default:
            if (needs_unicode_escape(code_point)) {
                append_printf(out, "\\u{%x}", static_cast<unsigned>(code_point));
            } else {
                out += encoded;
            }
        }
    }
    out.push_back('"');
}

} // namespace

std::string format_scan_roots(const std::vector<std::filesystem::path>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        append_quoted(out, platform::path_text(paths[i]));
    }
    out += "]";
    return out;
}

} // namespace velmora::sources
