/*
 * Recognises either scheme's tag, so text protected on any system counts as protected.
 */
#include "platform/secret_scheme.h"
#include "platform/secret.h"

namespace velmora::platform {

bool is_protected_secret(std::string_view stored) {
    return stored.starts_with(secretbox_scheme_tag) || stored.starts_with(dpapi_scheme_tag);
}

} // namespace velmora::platform
