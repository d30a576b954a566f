/*
 * Makes a spawner that runs each task on a new, detached thread.
 */
#include "framework/app_handle.h"

#include <thread>

namespace velmora::framework {

Spawner thread_spawner() {
    return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

} // namespace velmora::framework
