// The page's 20 commands: `invoke_handler` matches a call's name, reads its
// arguments and runs its body, either at once on the calling (main) thread
// or as a task that settles the call later. The bodies live with their
// subsystems; this is only the binding.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agent/session_cmd.h"
#include "platform/app_handle.h"
#include "config/provider_commands.h"
#include "app/window_commands.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/worker_owner.h"

namespace kelo {

// Ends one page call, once: with the command's JSON result, or with the
// error text the page gets as the rejection.
using PageSettle = std::function<void(Result<Json>)>;

// Runs a task command's body away from the calling thread and returns at once.
using TaskStarter = std::function<void(std::function<void()>)>;

struct PageContext {
    // The window application; the window commands do nothing without it.
    SharedAppHandle app;
    // The one conversation; it outlives every task.
    Conv* conv = nullptr;
    // The window's owner of the threads its tasks and turns leave running;
    // it outlives every task.
    WorkerOwner* workers = nullptr;
    // Empty: a thread of its own per task, counted by `workers`.
    TaskStarter start_task{};
    StepWait resize_wait = sleep_for_step;
    ProviderCommandOptions provider_options{};
};

// Runs or starts the command and settles the call (a main command before it
// returns). False, with `settle` untouched, for a name it does not know: the
// caller rejects such a call with command_not_found_text.
bool invoke_handler(const PageContext& context, std::string_view command, const Json& args, PageSettle settle);

// "Command {} not found" for the name.
std::string command_not_found_text(std::string_view command);

} // namespace kelo
