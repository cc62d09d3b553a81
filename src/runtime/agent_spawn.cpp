#include "runtime/agent_spawn.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "agent/core.h"
#include "agent/prompts.h"
#include "config/providers.h"
#include "common/clock.h"
#include "common/text.h"
#include "runtime/agent_spawn_texts.h"
#include "runtime/session.h"
#include "tools/tool_catalogue.h"

namespace kelo {

namespace {

namespace texts = agent_spawn_texts;

constexpr std::string_view k_schema = "kelo.spawn_agent.result.v1";
constexpr unsigned k_max_depth = 1;
constexpr size_t k_child_max_steps = 5;


std::string refusal(std::string_view error) {
    return to_compact(Json{{"error", error}, {"ok", false}, {"schema", k_schema}});
}

std::string depth_refusal(uint64_t depth) {
    return to_compact(Json{{"depth", depth},
                           {"error", texts::depth_limit},
                           {"max_depth", k_max_depth},
                           {"ok", false},
                           {"schema", k_schema}});
}

std::string child_system_prompt(std::string_view role, std::string_view parent) {
    const std::string intro = fill_slots(prompts::child_agent_intro, {std::string(role), std::string(parent)});
    return join({intro, std::string(prompts::child_agent_rule_tools), std::string(prompts::child_agent_rule_limits),
                 std::string(prompts::child_agent_rule_spawn)},
                "\n");
}

struct ChildIds {
    std::string parent;
    std::string child;
    std::string turn;
    std::string role;
};

std::string child_failed(const ChildIds& ids, std::string_view error) {
    return to_compact(Json{{"child_session_id", ids.child},
                           {"error", error},
                           {"ok", false},
                           {"parent_session_id", ids.parent},
                           {"role", ids.role},
                           {"schema", k_schema},
                           {"turn_id", ids.turn}});
}

std::string child_finished(const ChildIds& ids, const TurnResult& result) {
    return to_compact(Json{{"child_session_id", ids.child},
                           {"ok", result.finished},
                           {"parent_session_id", ids.parent},
                           {"reply", result.reply},
                           {"role", ids.role},
                           {"schema", k_schema},
                           {"steps", result.steps},
                           {"turn_id", ids.turn}});
}

// The child's answer within `wait`; none when the time runs out or the
// parent's own turn is cancelled meanwhile, which cancels the child too.
std::optional<std::string> wait_for_child(Channel<std::string>& channel, std::chrono::milliseconds wait,
                                          const CancelToken* parent, CancelToken& child) {
    std::optional<std::string> answer = channel.receive_until(std::chrono::steady_clock::now() + wait, parent);
    if (!answer && is_cancelled(parent)) child.cancel();
    return answer;
}

} // namespace

std::string spawn_agent(const Json& args, const ToolCallContext& context, std::chrono::milliseconds wait) {
    const std::string task(trim(text_or(args, "task")));
    const Json* role_value = find_member(args, "role");
    const std::string role = role_value && role_value->is_string()
                                 ? std::string(trim(role_value->get_ref<const std::string&>()))
                                 : std::string(texts::default_role);
    // The depth the model claims is only an upper bound on the refusal; the
    // calling turn's own depth decides, so a child cannot start another.
    const uint64_t depth = std::max<uint64_t>(uint_or(args, "depth", 0), context.depth);

    if (task.empty()) return refusal(texts::task_required);
    if (depth != 0) return depth_refusal(depth);
    if (!context.sessions) return refusal(std::string(texts::runtime_failed) + "no session store");

    // The child's own token, so it can outlive the parent's turn; it stops
    // at the parent's deadline and when the waiting parent is cancelled.
    auto cancel = std::make_shared<CancelToken>();
    if (context.cancel) {
        if (const auto deadline = context.cancel->deadline()) cancel->set_deadline(*deadline);
    }
    SharedChannel<std::string> channel = make_channel<std::string>();
    ChildAgentRun run{
        .task = task,
        .role = role,
        .parent_session_id = context.session_id,
        .sessions = context.sessions,
        .depth = context.depth + 1,
        .cancel = cancel,
        .workers = context.workers,
    };
    Result<void> started = start_worker(context.workers, cancel, [run = std::move(run), channel]() mutable {
        run_child_agent_thread(std::move(run), channel);
    });
    if (!started) return refusal(std::string(texts::runtime_failed) + started.error().text);

    std::optional<std::string> answer = wait_for_child(*channel, wait, context.cancel, *cancel);
    // A child that answers later finds the channel closed; its text is dropped.
    channel->close();
    if (!answer) return refusal(texts::timed_out);
    return std::move(*answer);
}

void run_child_agent_thread(ChildAgentRun run, SharedChannel<std::string> sender) {
    std::string result;
    try {
        result = run_child_agent(run);
    } catch (const std::exception& error) {
        // The parent must hear something rather than wait out its limit.
        result = refusal(std::string(texts::runtime_failed) + error.what());
    }
    (void)sender->send(std::move(result));
}

std::string run_child_agent(const ChildAgentRun& run) {
    ChildIds ids;
    ids.role = run.role;
    ids.parent = run.parent_session_id;
    ids.turn = clock_id("turn-");
    // A child whose parent is gone leaves nothing behind, not even a session.
    if (is_cancelled(run.cancel.get())) return child_failed(ids, k_turn_cancelled_error);
    // The child's records go under its own id; the conversation's session
    // stays as it is, so nothing the parent or the user does meanwhile is
    // filed under the child, and a child that outlives its wait cannot
    // switch the session back under the user's feet.
    ids.child = run.sessions->create_session(ids.parent.empty() ? std::nullopt : std::optional<std::string>(ids.parent));

    Result<Json> provider = active_provider(WithKeys::Yes);
    if (!provider) return child_failed(ids, provider.error().text);

    TurnContext context;
    context.messages = {
        Json{{"content", child_system_prompt(run.role, ids.parent)}, {"role", "system"}},
        Json{{"content", run.task}, {"role", "user"}},
    };
    context.turn_id = ids.turn;
    context.session_id = ids.child;
    context.sessions = run.sessions;
    context.provider = std::move(provider).value();
    // ChatClient's defaults are a child's too: a 15-second connect limit.
    context.chat_client = ChatClient{};
    context.turn_start = 1;

    Result<TurnResult> turn = run_turn_loop(turn_loop_params(context, run.cancel.get(),
                                                             {
                                                                 .tools = child_tool_definitions(run.cancel.get()),
                                                                 .prompt = run.task,
                                                                 .max_steps = k_child_max_steps,
                                                                 .app = nullptr,
                                                                 .allow_confirm = false,
                                                                 .depth = run.depth,
                                                                 .workers = run.workers,
                                                             }));
    if (!turn) return child_failed(ids, turn.error().text);
    // Cancelled after its last step: the parent no longer wants the records.
    if (is_cancelled(run.cancel.get())) return child_failed(ids, k_turn_cancelled_error);

    write_turn_records(context, run.task, turn->messages, turn->reply, TurnKind::Child);
    return child_finished(ids, *turn);
}

} // namespace kelo
