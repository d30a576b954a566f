#pragma once

#include <string_view>

namespace velmora::platform {

/// The tags that begin a protected text, one per protection scheme. Every system recognises all of them, so that a
/// text protected on another system (a store copied from Windows to Linux, or the other way) is known as protected,
/// and read as no key, rather than taken for a clear value.
inline constexpr std::string_view secretbox_scheme_tag = "velmora-secretbox-v1:"; ///< libsodium secretbox (Linux)
inline constexpr std::string_view dpapi_scheme_tag = "velmora-dpapi-v1:";         ///< DPAPI, current user (Windows)

} // namespace velmora::platform
