#pragma once

#include <string>

namespace velmora::platform {

/// What reading an environment variable found: unset, set to bytes that are not valid UTF-8, or set to text.
enum class EnvState { unset, not_unicode, text };

struct EnvVar {
    EnvState state = EnvState::unset;
    std::string text; ///< the value when `state` is `text`, else empty
};

/// Reads the variable `name` of the process environment at this moment.
[[nodiscard]] EnvVar read_env(const char* name);

} // namespace velmora::platform
