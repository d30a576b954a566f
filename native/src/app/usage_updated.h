#pragma once

#include "shell/app_handle.h"

#include <cstdint>
#include <string_view>

namespace velmora {

/// The event that tells the page to reload its figures; its payload is one JSON integer, never negative.
inline constexpr std::string_view usage_updated_event = "usage-updated";

/// Who receives "usage-updated": the page of the window `main`, or every listener.
enum class UsageAddress { main_window, all_listeners };

/// Sends "usage-updated" with the payload 0 to the window `main`. Any thread; takes no lock of the program, so the
/// caller must not hold the `DbState` lock. Returns the emission's error, which the callers ignore.
shell::Status emit_usage_updated(const shell::AppHandle& app);

/// Sends "usage-updated" with `count` (rows just stored) as payload to `address`. Any thread; takes no lock of the
/// program, so the caller must not hold the `DbState` lock.
shell::Status emit_usage_updated_count(const shell::AppHandle& app, std::uint64_t count, UsageAddress address);

} // namespace velmora
