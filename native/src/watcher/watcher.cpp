#include "watcher/watcher.h"

namespace velmora {

// The file watching arrives with the background work; until then the thread ends at once.
void run_watcher(framework::AppHandle, SharedDbState) {}

} // namespace velmora
