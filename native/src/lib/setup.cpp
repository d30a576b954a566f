#include "lib/setup.h"

namespace velmora {

// The start-up steps arrive with the desktop shell.
std::expected<void, std::string> setup_app(const framework::AppHandle&) {
    return {};
}

} // namespace velmora
