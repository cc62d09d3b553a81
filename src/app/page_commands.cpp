/*
 * Maps a command name from the page to a body through one static table and passes the outcome to
 * `settle`. `invoke_handler` finds the row and either calls `run_command` directly or hands it to
 * `start_task`. `run_command` wraps the JSON in a `PageArguments`; a body with arguments reads
 * them all first and does its work inside `unless_bad`, so a bad argument becomes a rejection
 * before anything is changed. Results travel as `Result<Json>`: a value resolves the call, an
 * error rejects it.
 */
#include "app/page_commands.h"

#include <array>

#include "agent/ask.h"
#include "agent/confirm.h"
#include "config/agent_settings.h"
#include "config/providers.h"
#include "config/settings_status.h"
#include "config/update_check.h"
#include "app/page_arguments.h"
#include "app/shell_texts.h"
#include "common/text.h"
#include "runtime/session.h"
#include "tools/tool_context.h"

namespace kelo {

namespace {

// Main runs inside `invoke_handler` and holds the window up for as long as the body takes; Task
// goes through `start_task`, for work that may wait.
enum class Runs { Main, Task };

// Reads its arguments from `args` and runs the body; an argument error is
// the call's rejection and the body does not run.
using CommandBody = Result<Json> (*)(const PageContext& context, PageArguments& args);

// `body` is a plain function pointer, so a row can be a compile-time constant; a body gets its
// state through the context instead of captures.
struct PageCommand {
    std::string_view name;
    Runs runs;
    CommandBody body;
};

Result<Json> null_or_error(const Result<void>& outcome) {
    if (!outcome) return outcome.error();
    return Json(nullptr);
}

// The argument error when there is one, else `run()`.
template <typename Body>
Result<Json> unless_bad(const PageArguments& args, Body run) {
    // `run` is called here or not at all, while the command's frame still exists, which is why the
    // bodies' lambdas may capture locals by reference.
    if (args.error()) return make_error(*args.error());
    return run();
}

Result<Json> ask_command(const PageContext& context, PageArguments& args) {
    const std::string prompt = args.text("prompt");
    return unless_bad(args, [&] { return run_ask(context.app, prompt, *context.conv, context.workers); });
}

Result<Json> exec_confirmed_command(const PageContext& context, PageArguments& args) {
    // Only the array itself is checked here; its elements go to `exec_confirmed` as the page sent
    // them.
    const Json actions = args.array("actions");
    return unless_bad(args, [&] {
        // The actions belong to the window's current session.
        const ToolCallContext tool_context{
            .session_id = context.conv->session().id(),
            .sessions = &context.conv->store(),
            .app = context.app,
            .workers = context.workers};
        // A failed run carries an answer too, so success is asked of the run, and the same text
        // becomes either the result or the rejection.
        ConfirmedRun run = exec_confirmed(actions, tool_context);
        // The page marks a rejection failed, card and light alike: what
        // refused, failed or ran nothing comes back so, whatever its words.
        if (!confirmed_run_succeeded(run)) return Result<Json>(make_error(std::move(run.answer)));
        return Result<Json>(Json(std::move(run.answer)));
    });
}

Result<Json> reset_conv_command(const PageContext& context, PageArguments&) {
    reset_conv(*context.conv);
    return Json(nullptr);
}

Result<Json> capture_screen_command(const PageContext&, PageArguments&) {
    return make_error(std::string(shell_texts::capture_unsupported));
}

Result<Json> has_key_command(const PageContext&, PageArguments&) { return Json(has_key()); }

Result<Json> save_key_command(const PageContext& context, PageArguments& args) {
    const std::string key = args.text("key");
    return unless_bad(args, [&] { return save_key(key, context.provider_options); });
}

Result<Json> get_agent_command(const PageContext&, PageArguments&) { return get_agent(); }

Result<Json> save_agent_command(const PageContext&, PageArguments& args) {
    const std::string mode = args.text("mode");
    const std::string cmd = args.text("cmd");
    return unless_bad(args, [&] { return null_or_error(save_agent(mode, cmd)); });
}

Result<Json> settings_status_command(const PageContext&, PageArguments&) { return settings_status(); }

Result<Json> save_api_provider_command(const PageContext& context, PageArguments& args) {
    // The read order decides which fault is reported: with `id` and `model` both missing, the
    // error names `id`, and the defaults returned by the later reads are never saved.
    SaveProviderArgs provider;
    provider.id = args.text("id");
    provider.label = args.text("label");
    provider.base_url = args.text("baseUrl");
    provider.model = args.text("model");
    provider.api_key = args.text("apiKey");
    provider.activate = args.boolean("activate");
    return unless_bad(args, [&] { return save_api_provider(provider, context.provider_options); });
}

Result<Json> set_api_provider_enabled_command(const PageContext& context, PageArguments& args) {
    const std::string id = args.text("id");
    const bool enabled = args.boolean("enabled");
    return unless_bad(args, [&] { return set_api_provider_enabled(id, enabled, context.provider_options); });
}

Result<Json> activate_api_provider_command(const PageContext& context, PageArguments& args) {
    const std::string id = args.text("id");
    return unless_bad(args, [&] { return activate_api_provider(id, context.provider_options); });
}

Result<Json> update_status_command(const PageContext&, PageArguments&) { return check_update(); }

Result<Json> open_update_url_command(const PageContext&, PageArguments& args) {
    // A missing or null `url` is no error; it reaches `open_update_url` as none.
    const std::optional<std::string> url = args.optional_text("url");
    return unless_bad(args, [&] { return null_or_error(open_update_url(url)); });
}

Result<Json> resize_window_command(const PageContext& context, PageArguments& args) {
    // Braces evaluate left to right, so `w` is read before `h` and a call lacking both is rejected
    // for `w`.
    const LogicalSize size{args.number("w"), args.number("h")};
    return unless_bad(args, [&] {
        // Without an application the page still gets null, not a rejection.
        if (const AppHandle* app = context.app.get()) resize_window(*app, size, context.resize_wait);
        return Result<Json>(Json(nullptr));
    });
}

Result<Json> resize_window_direct_command(const PageContext& context, PageArguments& args) {
    const LogicalSize size{args.number("w"), args.number("h")};
    return unless_bad(args, [&] {
        if (const AppHandle* app = context.app.get()) resize_window_direct(*app, size);
        return Result<Json>(Json(nullptr));
    });
}

Result<Json> start_resize_command(const PageContext& context, PageArguments& args) {
    const std::string dir = args.text("dir");
    return unless_bad(args, [&] {
        if (const AppHandle* app = context.app.get()) start_resize(*app, dir);
        return Result<Json>(Json(nullptr));
    });
}

Result<Json> session_list_command(const PageContext& context, PageArguments&) {
    return context.conv->store().list(context.conv->session().id());
}

Result<Json> session_resume_command(const PageContext& context, PageArguments& args) {
    const std::string session_id = args.text("sessionId");
    return unless_bad(args, [&] { return session_resume(*context.conv, session_id); });
}

Result<Json> session_fork_command(const PageContext& context, PageArguments& args) {
    const std::string session_id = args.text("sessionId");
    // Not const, so that it can be moved into the call below; the move is sound because
    // `unless_bad` runs the lambda at most once.
    std::optional<std::string> until_turn_id = args.optional_text("untilTurnId");
    return unless_bad(args, [&] { return session_fork_cmd(*context.conv, session_id, std::move(until_turn_id)); });
}

// The size is written by hand: a row too many does not compile, but a row too few leaves an entry
// with an empty name and a null body, so change the number together with the rows.
constexpr std::array<PageCommand, 20> page_commands{{
    {"ask", Runs::Task, ask_command},
    // A task: the confirmed actions may run for minutes and the window must
    // go on painting and answering meanwhile.
    {"exec_confirmed", Runs::Task, exec_confirmed_command},
    {"reset_conv", Runs::Main, reset_conv_command},
    {"capture_screen", Runs::Task, capture_screen_command},
    {"has_key", Runs::Main, has_key_command},
    {"save_key", Runs::Main, save_key_command},
    {"get_agent", Runs::Main, get_agent_command},
    {"save_agent", Runs::Main, save_agent_command},
    {"settings_status", Runs::Main, settings_status_command},
    {"save_api_provider", Runs::Main, save_api_provider_command},
    {"set_api_provider_enabled", Runs::Main, set_api_provider_enabled_command},
    {"activate_api_provider", Runs::Main, activate_api_provider_command},
    {"update_status", Runs::Task, update_status_command},
    {"open_update_url", Runs::Main, open_update_url_command},
    {"resize_window", Runs::Task, resize_window_command},
    {"resize_window_direct", Runs::Main, resize_window_direct_command},
    {"start_resize", Runs::Main, start_resize_command},
    {"session_list", Runs::Main, session_list_command},
    {"session_resume", Runs::Main, session_resume_command},
    {"session_fork_cmd", Runs::Main, session_fork_command},
}};

void run_command(const PageContext& context, const PageCommand& command, const Json& args, const PageSettle& settle) {
    // `arguments` refers to `args`, which must stay alive until the body has returned.
    PageArguments arguments(command.name, args);
    settle(command.body(context, arguments));
}

void start_task(const PageContext& context, std::function<void()> task) {
    // A starter from the context replaces the worker threads entirely, and the fallback below then
    // does not apply. That fallback needs `task` whole, so `start_worker` is given it without a
    // move.
    if (context.start_task) {
        context.start_task(std::move(task));
        return;
    }
    // No thread to be had: run it here rather than lose the call.
    if (!start_worker(context.workers, nullptr, task)) task();
}

} // namespace

bool invoke_handler(const PageContext& context, std::string_view command, const Json& args, PageSettle settle) {
    for (const PageCommand& entry : page_commands) {
        // `settle` is moved only after a name has matched, so an unknown command leaves it usable
        // for the caller's rejection.
        if (entry.name != command) continue;
        if (entry.runs == Runs::Main) {
            run_command(context, entry, args, settle);
        } else {
            // The task keeps its own copies: the call returns before it runs.
            start_task(context, [context, &entry, args, settle = std::move(settle)] {
                // `entry` is captured by reference, which holds after the return because the table
                // has static storage; `args` refers to the caller's JSON and has to be copied.
                run_command(context, entry, args, settle);
            });
        }
        // True says the name was known, not that the command succeeded; a failure reaches the page
        // through `settle`.
        return true;
    }
    return false;
}

std::string command_not_found_text(std::string_view command) {
    return fill_slots(shell_texts::command_not_found, {std::string(command)});
}

} // namespace kelo
