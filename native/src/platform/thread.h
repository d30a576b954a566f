#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::platform {

/// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end. An error, with the system's
/// reason, when the thread cannot be started.
[[nodiscard]] std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                                        std::function<void()> work);

/// Names the calling thread for debuggers and the system's process tools. On Linux the name is cut to its first
/// 15 bytes (the kernel's limit), at a character boundary.
void set_current_thread_name(std::string_view name);

/// The calling thread's name as the system keeps it; empty when it has none or it cannot be read.
[[nodiscard]] std::string current_thread_name();

} // namespace velmora::platform
