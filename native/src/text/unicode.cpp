/*
 * Turns raw bytes into UTF-8 text and works on UTF-8 text one code point at a time. UTF-8 input is
 * checked with simdjson and returned unchanged when valid; otherwise it is rebuilt sequence by
 * sequence with utf8proc. UTF-16LE input is re-encoded through append_utf8. Both converters put
 * U+FFFD wherever input cannot be decoded. Trimming and lowercasing walk the text with decode_at
 * and decode_before, so they expect valid UTF-8 input, such as the output of the lossy converters.
 */
#include "text/unicode.h"

#include <simdjson.h>
#include <utf8proc.h>

namespace velmora::text {
namespace {

// Both lossy converters append this in place of input that cannot be decoded.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Encodes one code point as 1 to 4 bytes, with the length chosen by its range. For example, 0xE9
// gives 0xC3 0xA9 (0xC0 | 3, then 0x80 | 0x29). Surrogates and values above 0x10FFFF are not
// checked here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

/// Decodes the code point starting at `pos` of valid UTF-8 `text`, advancing `pos`.
char32_t decode_at(std::string_view text, std::size_t& pos) {
    utf8proc_int32_t cp = 0;
    const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    const utf8proc_ssize_t length = utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    // On a malformed sequence, one byte is skipped and U+FFFD is returned, so the caller's loop
    // still advances.
    if (length <= 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(length);
    return static_cast<char32_t>(cp);
}

/// Decodes the code point that ends just before `end` of valid UTF-8 `text`, moving `end` to its first byte.
char32_t decode_before(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, stopping at 0 so it never
    // goes before the start of the text.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    std::size_t pos = start;
    const char32_t cp = decode_at(text, pos);
    end = start;
    return cp;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string utf8_lossy(std::string_view bytes) {
    // Valid input is copied in one step; the loop below runs only when something must be replaced.
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        utf8proc_int32_t cp = 0;
        const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + pos);
        const utf8proc_ssize_t length = utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(bytes.size() - pos), &cp);
        if (length <= 0) {
            // One replacement per maximal invalid prefix: skip the lead byte and its continuation bytes.
            out.append(replacement);
            ++pos;
            // A truncated three-byte sequence E2 82 gives one U+FFFD. E2 fails to decode, then 82
            // is a continuation byte that also fails, so both bytes are consumed.
            while (pos < bytes.size() && (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80 &&
                   utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + pos),
                                    static_cast<utf8proc_ssize_t>(bytes.size() - pos), &cp) <= 0) {
                ++pos;
            }
            continue;
        }
        out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
        pos += static_cast<std::size_t>(length);
    }
    return out;
}

std::string utf16le_lossy(std::string_view bytes) {
    std::string out;
    // Integer division drops an odd trailing byte.
    const std::size_t units = bytes.size() / 2;
    auto unit_at = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = unit_at(i);
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The i + 1 < units check keeps a high surrogate in the last unit
        // from reading past the end.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit_at(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone surrogate of either kind is replaced rather than encoded.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

bool is_unicode_whitespace(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // The range U+2000 to U+200A completes the set listed above.
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // decode_at advances a copy, so begin moves only past code points that are whitespace.
        if (!is_unicode_whitespace(decode_at(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    // Stopping at begin keeps the two scans from crossing, so an all-whitespace text ends with
    // begin == end and gives an empty view.
    while (end > begin) {
        std::size_t prev = end;
        if (!is_unicode_whitespace(decode_before(text, prev))) {
            break;
        }
        end = prev;
    }
    return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // ASCII bytes are lowered directly without decoding. Other code points go through
        // utf8proc_tolower and are re-encoded, so the output's byte length may differ from the
        // input's.
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
            ++pos;
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(decode_at(text, pos)))));
    }
    return out;
}

} // namespace velmora::text
