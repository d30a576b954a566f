/*
 * Reads an environment variable through the wide API, growing the buffer until the value fits, and
 * converts it strictly to UTF-8.
 */
#include "platform/env.h"

#include "platform/win32_text.h"

#include <windows.h>

namespace velmora::platform {

EnvVar read_env(const char* name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // Zero means either unset or set to the empty text; clearing the last error first keeps an
        // old code from deciding which.
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return {};
            }
            return {EnvState::text, {}}; // set to the empty text
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        // A buffer too small returns the size needed: a 300-character value asks for 301, and the
        // next call returns 300.
        value.resize(length); // the size asked for, terminator included
    }
    auto text = narrow_strict(value);
    if (!text) {
        return {EnvState::not_unicode, {}};
    }
    return {EnvState::text, std::move(*text)};
}

} // namespace velmora::platform
