#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {

/// True when `bytes` is valid UTF-8 throughout.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

/// Decodes little-endian UTF-16 (an odd last byte dropped), each unpaired surrogate replaced by U+FFFD.
[[nodiscard]] std::string utf16le_lossy(std::string_view bytes);

/// `text` without the Unicode White_Space characters at both ends. `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);

/// True for the code points of the Unicode White_Space property.
[[nodiscard]] bool is_unicode_whitespace(char32_t code_point);

/// The Unicode lower-case mapping of every character of `text` (not only A to Z). `text` must be valid UTF-8.
[[nodiscard]] std::string to_lower(std::string_view text);

} // namespace velmora::text
