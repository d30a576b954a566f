#pragma once

namespace velmora {

/// Whether the dashboard stays shown when it loses focus. Starts false with the process; written by `set_pinned`,
/// read by the main window's focus handler. Both run on the main thread; atomic so that any thread may read it.
[[nodiscard]] bool window_pinned();

/// Sets `window_pinned`.
void set_window_pinned(bool pinned);

} // namespace velmora
