#include "agent/memory_auto.h"

#include "platform/paths.h"

namespace kelo {

void start_memory_auto_thread() {
    if (env_value("KELO_MEMORY_AUTO") == "0") return;
    // FIXME: the consolidation over the six most recent sessions is not
    // there yet; the long-term memory work puts its run here.
}

} // namespace kelo
