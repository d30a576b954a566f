#include "notify/desktop_notifier.h"

namespace velmora {

// Desktop notifications arrive with the background work; until then none can be shown.
std::shared_ptr<framework::Notifier> desktop_notifier() {
    return framework::no_notifier();
}

} // namespace velmora
