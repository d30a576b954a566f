#pragma once

#include "framework/shell.h"

#include <memory>

namespace velmora {

/// The desktop's notification facility: shows a title and a body as the application.
[[nodiscard]] std::shared_ptr<framework::Notifier> desktop_notifier();

} // namespace velmora
