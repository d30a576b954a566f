/*
 * Passes argv through unchanged, dropping argv[0] when argc is positive; with argc 0 the list is
 * empty.
 */
#include "platform/console.h"

namespace velmora::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void use_binary_standard_streams() {}

} // namespace velmora::platform
