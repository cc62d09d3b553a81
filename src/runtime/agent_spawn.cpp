#include "runtime/agent_spawn.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "agent/core.h"
#include "app/config/providers.h"
#include "common/clock.h"
#include "common/text.h"
#include "runtime/session.h"
#include "tools/tool_catalogue.h"

namespace kelo {

namespace {

constexpr std::string_view k_child_intro = "你是 Kelo 的后台子 agent,角色:{},parent_session_id:{}。";
constexpr std::string_view k_child_rule_tools = "你必须自主决定是否调用工具,看见工具结果后再收尾。只完成用户给你的子任务,不要闲聊。";
constexpr std::string_view k_child_rule_limits = "你没有用户交互权限:如果某个动作需要确认、会写入/删除/移动/安装/提权/联网副作用,不要试图绕过,直接说明受限并停止。";
constexpr std::string_view k_child_rule_spawn = "你不能再 spawn 子 agent。最终用一句话给结构化结果。";

constexpr std::string_view k_schema = "kelo.spawn_agent.result.v1";
constexpr std::string_view k_default_role = "worker";
constexpr std::string_view k_task_required = "task is required";
constexpr std::string_view k_depth_limit = "spawn depth limit reached";
constexpr std::string_view k_timed_out = "child agent timed out";
constexpr std::string_view k_runtime_failed = "child agent runtime failed:";
constexpr unsigned k_max_depth = 1;
constexpr size_t k_child_max_steps = 5;

// Set by the child run itself, so a model cannot talk its way past it.
thread_local unsigned t_run_depth = 0;

class DepthScope {
public:
    DepthScope() : m_saved(t_run_depth) { t_run_depth = m_saved + 1; }
    ~DepthScope() { t_run_depth = m_saved; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    unsigned m_saved;
};

std::string refusal(std::string_view error) {
    return to_compact(Json{{"error", error}, {"ok", false}, {"schema", k_schema}});
}

std::string depth_refusal(uint64_t depth) {
    return to_compact(Json{{"depth", depth},
                           {"error", k_depth_limit},
                           {"max_depth", k_max_depth},
                           {"ok", false},
                           {"schema", k_schema}});
}

std::string child_system_prompt(std::string_view role, std::string_view parent) {
    std::string intro(k_child_intro);
    const size_t role_slot = intro.find("{}");
    intro.replace(role_slot, 2, role);
    intro.replace(intro.find("{}", role_slot + role.size()), 2, parent);
    return join({intro, std::string(k_child_rule_tools), std::string(k_child_rule_limits),
                 std::string(k_child_rule_spawn)},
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

} // namespace

unsigned agent_run_depth() { return t_run_depth; }

std::string spawn_agent(const Json& args, std::chrono::milliseconds wait) {
    const std::string task(trim(text_or(args, "task")));
    const Json* role_value = find_member(args, "role");
    const std::string role = role_value && role_value->is_string()
                                 ? std::string(trim(role_value->get_ref<const std::string&>()))
                                 : std::string(k_default_role);
    // The depth the model claims is only an upper bound on the refusal; the
    // run's own depth decides.
    const uint64_t depth = std::max<uint64_t>(uint_or(args, "depth", 0), agent_run_depth());

    if (task.empty()) return refusal(k_task_required);
    if (depth != 0) return depth_refusal(depth);

    SharedChannel<std::string> channel = make_channel<std::string>();
    try {
        std::thread(run_child_agent_thread, task, role, channel).detach();
    } catch (const std::system_error& error) {
        return refusal(std::string(k_runtime_failed) + error.what());
    }
    std::optional<std::string> answer = channel->receive_for(wait);
    // A child that answers later finds the channel closed; its text is dropped.
    channel->close();
    if (!answer) return refusal(k_timed_out);
    return std::move(*answer);
}

void run_child_agent_thread(std::string task, std::string role, SharedChannel<std::string> sender) {
    std::string result;
    try {
        result = run_child_agent(task, role);
    } catch (const std::exception& error) {
        // The parent must hear something rather than wait out its limit.
        result = refusal(std::string(k_runtime_failed) + error.what());
    }
    (void)sender->send(std::move(result));
}

std::string run_child_agent(std::string_view task, std::string_view role) {
    const DepthScope depth;
    ChildIds ids;
    ids.role = std::string(role);
    ids.parent = current_session_id();
    // The child's records go under its own id; the current session stays the
    // window's, so nothing the parent or the user does meanwhile is filed
    // under the child, and a child that outlives its wait cannot switch
    // the session back under the user's feet.
    ids.child = create_session(ids.parent);
    ids.turn = clock_id("turn-");

    Result<Json> provider = active_provider(WithKeys::yes);
    if (!provider) return child_failed(ids, provider.error().text);

    TurnContext context;
    context.messages = {
        Json{{"content", child_system_prompt(role, ids.parent)}, {"role", "system"}},
        Json{{"content", task}, {"role", "user"}},
    };
    context.turn_id = ids.turn;
    context.session_id = ids.child;
    context.provider = std::move(provider).value();
    // ChatClient's defaults are a child's too: a 15-second connect limit.
    context.chat_client = ChatClient{};
    context.turn_start = 1;

    Result<TurnResult> turn = run_turn_loop({
        .messages = context.messages,
        .tools = child_tool_definitions(),
        .prompt = std::string(task),
        .provider = context.provider,
        .chat_client = context.chat_client,
        .turn_id = context.turn_id,
        .session_id = context.session_id,
        .turn_start = context.turn_start,
        .max_steps = k_child_max_steps,
        .app = nullptr,
        .allow_confirm = false,
        .cancel = nullptr,
    });
    if (!turn) return child_failed(ids, turn.error().text);

    write_turn_records(context, task, turn->messages, turn->reply, TurnKind::Child);
    return child_finished(ids, *turn);
}

} // namespace kelo
