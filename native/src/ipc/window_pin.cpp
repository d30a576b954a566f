/*
 * One process-wide flag, false at start, stored in an atomic and read and written with relaxed
 * ordering.
 */
#include "ipc/window_pin.h"

#include <atomic>

namespace velmora {
namespace {

std::atomic<bool> pinned_flag{false};

} // namespace

bool window_pinned() {
    return pinned_flag.load(std::memory_order_relaxed);
}

void set_window_pinned(bool pinned) {
    pinned_flag.store(pinned, std::memory_order_relaxed);
}

} // namespace velmora
