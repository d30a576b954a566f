/*
 * Builds the error text a command answers with when no value of the requested type is registered
 * under the field it needs.
 */
#include "shell/managed_state.h"

namespace velmora::shell {

std::string state_not_managed_text(std::string_view field, std::string_view command) {
    std::string text = "state not managed for field `";
    text += field;
    text += "` on command `";
    text += command;
    text += "`. You must call `.manage()` before using this command";
    return text;
}

} // namespace velmora::shell
