#include "agent/deliver.h"

#include "platform/worker.h"

namespace kelo {

void deliver_pipeline(SharedAppHandle app, std::string goal) {
    // FIXME: placeholder until the deliverable job lands: the engine is not
    // contacted and the page only hears that it is not connected yet.
    if (!app) return;
    (void)app->emit("kelo-done", Json("Kelo 文档引擎还没接通,这次没法在后台完成「" + goal + "」。"));
}

void start_deliver_pipeline(SharedAppHandle app, std::string goal) {
    spawn_detached([app = std::move(app), goal = std::move(goal)]() mutable {
        deliver_pipeline(std::move(app), std::move(goal));
    });
}

} // namespace kelo
