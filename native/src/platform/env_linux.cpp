/*
 * Keeps an environment value only when its bytes are valid UTF-8, using simdjson's validator; an
 * empty value counts as text.
 */
#include "platform/env.h"

#include <cstdlib>
#include <cstring>

#include <simdjson.h>

namespace velmora::platform {

EnvVar read_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return {};
    }
    const std::size_t length = std::strlen(value);
    if (!simdjson::validate_utf8(value, length)) {
        return {EnvState::not_unicode, {}};
    }
    return {EnvState::text, std::string(value, length)};
}

} // namespace velmora::platform
