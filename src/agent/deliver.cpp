#include "agent/deliver.h"

#include "agent/deliver_texts.h"
#include "platform/worker.h"

namespace kelo {

void deliver_pipeline(SharedAppHandle app, std::string goal) {
    // FIXME: placeholder until the deliverable job lands: the engine is not
    // contacted and the page only hears that it is not connected yet.
    if (!app) return;
    (void)app->emit("kelo-done", Json(std::string(deliver_texts::not_connected_prefix) + goal +
                                      std::string(deliver_texts::not_connected_suffix)));
}

void start_deliver_pipeline(SharedAppHandle app, std::string goal) {
    spawn_detached([app = std::move(app), goal = std::move(goal)]() mutable {
        deliver_pipeline(std::move(app), std::move(goal));
    });
}

} // namespace kelo
