#include "lib/monitor.h"

namespace velmora {

// The cycles arrive with the background work; until then the thread ends at once.
void run_monitor(framework::AppHandle, SharedDbState) {}

} // namespace velmora
