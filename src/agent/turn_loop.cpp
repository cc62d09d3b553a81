// The turn loop: one model call per step; tool steps run their calls and
// feed the results back, answer steps pass the stop gates or go round again.
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>

#include "agent/confirm.h"
#include "agent/core.h"
#include "agent/deliver.h"
#include "agent/gates.h"
#include "agent/preflight_texts.h"
#include "agent/prompt_tests.h"
#include "agent/stop_gates.h"
#include "agent/turn_loop_texts.h"
#include "common/text.h"
#include "runtime/hooks.h"
#include "runtime/repair_loop.h"
#include "tools/dispatch.h"

namespace kelo {

namespace {

namespace texts = turn_loop_texts;


// Copies each element, which suits a step's short list of calls; the full history goes through
// compact_array instead.
Json as_array(const MessageList& messages) {
    Json out = Json::array();
    for (const Json& message : messages) out.push_back(message);
    return out;
}

// The list as one compact JSON array text, written message by message: what
// to_compact of the array gives, without copying the messages into it.
std::string compact_array(const MessageList& messages) {
    // A size above 1 means a message already follows the bracket, so an empty list gives "[]" and
    // two messages get exactly one comma.
    std::string out = "[";
    for (const Json& message : messages) {
        if (out.size() > 1) out.push_back(',');
        out += to_compact(message);
    }
    out.push_back(']');
    return out;
}

Json assistant_message(std::string_view content) { return Json{{"content", content}, {"role", "assistant"}}; }
Json user_message(std::string_view content) { return Json{{"content", content}, {"role", "user"}}; }

// Does nothing without an app handle, and a failed emit does not affect the run.
void draft_reset(AppHandle* app, std::string_view reason) {
    if (app) (void)app->emit("ask-draft-reset", Json(reason));
}

// One run's state; it lives and dies with run_turn_loop.
class TurnRun {
public:
    // m_app reads the moved-to member, not the emptied parameter. This relies on m_params being
    // declared before m_app, since members are initialised in declaration order.
    explicit TurnRun(TurnLoopParams params) : m_params(std::move(params)), m_app(m_params.app.get()) {}

    // Call once per object: the paths that return a TurnResult move the message list out of
    // m_params.
    Result<TurnResult> run();

private:
    // What a step came to: the run's end, or the next step.
    using StepOutcome = std::optional<Result<TurnResult>>;

    StepOutcome tool_step(size_t step, const StepReply& reply);
    StepOutcome answer_step(size_t step, const StepReply& reply);
    // The tool message of one call; the run's end when a stop marker came back.
    StepOutcome run_call(size_t step, const Json& call, Json& batch);
    std::string call_result(const std::string& name, const Json& args);
    ToolCallContext tool_context() const {
        return ToolCallContext{
            .cancel = m_params.cancel,
            .session_id = m_params.session_id,
            .turn_id = m_params.turn_id,
            .sessions = m_params.sessions,
            .app = m_params.app,
            .depth = m_params.depth,
            .workers = m_params.workers,
        };
    }

    // The messages from turn_start on. The start is clamped because subspan past the end is
    // undefined: a start of 12 over 10 messages gives an empty span. The span points into
    // m_params.messages, so take a new one after any push_back.
    std::span<const Json> turn_messages() const {
        const std::span<const Json> all(m_params.messages);
        return all.subspan(std::min(m_params.turn_start, all.size()));
    }
    // Steps count from zero: with max_steps 8, step 7 is the last.
    bool last_step(size_t step) const { return step + 1 >= m_params.max_steps; }
    // Empties m_params.messages, so the caller must end the run with this result.
    TurnResult text_result(std::string_view text, bool finished, size_t steps) {
        return make_text_result(std::move(m_params.messages), text, finished, steps);
    }

    TurnLoopParams m_params;
    AppHandle* m_app;
    // Counts calls over the whole run, not per step.
    uint64_t m_tool_calls = 0;
    // Kept across steps, so repair tracking can build on the batches before.
    RepairTracker m_repair;
};

// Alternates model calls and step handling until a step yields an outcome. The model sees the
// history as it stands, so whatever a step appended is the input of the next call. With max_steps
// 0 no model call is made and the step-limit reply comes back at once.
Result<TurnResult> TurnRun::run() {
    for (size_t step = 0; step < m_params.max_steps; ++step) {
        // Checked ahead of each request, so a cancelled turn does not start another model call.
        if (is_cancelled(m_params.cancel)) return make_error(k_turn_cancelled_error);
        Result<StepReply> reply = next_model_reply_text(m_params.provider, m_params.chat_client,
                                                        compact_array(m_params.messages), m_params.tools, m_app,
                                                        m_params.cancel);
        if (!reply) {
            // A cancel noticed by the chat client becomes the same error as one noticed here, so
            // callers have one text to test for; other errors pass unchanged.
            if (reply.error().text == k_chat_cancelled_error) return make_error(k_turn_cancelled_error);
            return reply.error();
        }
        // Only a reply without tool calls counts as an answer, whatever text came with the calls.
        StepOutcome outcome = reply->tool_calls.empty() ? answer_step(step, *reply) : tool_step(step, *reply);
        // A set outcome ends the run whether it holds a result or an error.
        if (outcome) return std::move(*outcome);
    }
    // Reached when no step ended the run. The closing text is in the reply and outcome only; it is
    // not added to the messages.
    return text_result(texts::step_limit_reply, false, m_params.max_steps);
}

// Settles consent for the whole step first, then runs the calls in order, then looks at the batch
// for repairs. None means the model is asked again.
TurnRun::StepOutcome TurnRun::tool_step(size_t step, const StepReply& reply) {
    // Text sent along with tool calls is not the answer, so a draft of it has to go.
    if (!is_blank(reply.text)) draft_reset(m_app, "tool_call");

    // One clock reading serves both the choice of calls and the request built from them.
    const uint64_t now_ms = confirm_now_ms();
    const std::vector<Json> actions = pick_confirm_calls(reply.tool_calls, now_ms);
    Json assistant = assistant_message(reply.text);
    assistant["tool_calls"] = as_array(reply.tool_calls);
    if (!actions.empty()) {
        // None of the step's calls runs, not even those that needed no consent.
        const std::string summary = confirm_request_summary(actions);
        // The history goes back as it was before this step, without the assistant message that
        // holds the pending calls.
        if (m_params.allow_confirm) {
            TurnResult result;
            result.messages = std::move(m_params.messages);
            result.reply = summary;
            result.outcome = build_confirm_request(actions, now_ms);
            result.steps = step + 1;
            result.finished = false;
            return result;
        }
        // Nobody can be asked here, so the run ends unfinished with the stop text as both the
        // reply and the last message.
        const std::string stop = std::string(texts::sub_agent_confirm_stop) + summary;
        m_params.messages.push_back(std::move(assistant));
        m_params.messages.push_back(assistant_message(stop));
        return text_result(stop, false, step + 1);
    }

    // Goes in before any result, because a tool message must follow the assistant message whose
    // call id it answers.
    m_params.messages.push_back(std::move(assistant));
    Json batch = Json::array();
    // An ended call skips the remaining calls and the repair work below.
    for (const Json& call : reply.tool_calls) {
        if (StepOutcome ended = run_call(step, call, batch)) return ended;
    }
    // The batch is local to this step, so what the model learns from the repair state arrives
    // through the note added below. The state is attached before the note is built from the same
    // batch.
    const std::optional<Json> repair = track_repair_attempts(batch, m_repair);
    attach_repair_state(batch, repair);
    if (std::optional<std::string> note = build_repair_prompt(batch, repair))
        m_params.messages.push_back(user_message(*note));
    return std::nullopt;
}

TurnRun::StepOutcome TurnRun::run_call(size_t step, const Json& call, Json& batch) {
    if (is_cancelled(m_params.cancel)) return Result<TurnResult>(make_error(k_turn_cancelled_error));
    const std::string name = tool_call_name(call);
    const Json args = tool_call_arguments(call);
    // A call cancelled while it runs has had this hook, but gets no trace, post hook or tool
    // message.
    hook_pre_tool_use(name, args);

    // Becomes the trace's step value: two calls in the first step are 1 and 2, and the next step's
    // first call is 3.
    const uint64_t number = ++m_tool_calls;
    // The steady clock keeps the duration right when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    const std::string result = call_result(name, args);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A turn abandoned while its tool ran writes nothing more.
    if (is_cancelled(m_params.cancel)) return Result<TurnResult>(make_error(k_turn_cancelled_error));

    trace_tool_call({
        .session_id = m_params.session_id,
        .turn_id = m_params.turn_id,
        .step = number,
        .tool = name,
        .args = args,
        .result = result,
        .elapsed_ms = static_cast<uint64_t>(elapsed.count()),
        .retry_of = std::nullopt,
    });
    hook_post_tool_use(name, args, result);
    // The record feeds the repair check, while the message below carries the same result to the
    // model.
    batch.push_back(tool_step_record(name, result));
    m_params.messages.push_back(Json{{"content", result}, {"role", "tool"}, {"tool_call_id", text_or(call, "id")}});

    // The self-audit tools report the catalogue, whose entries name
    // "policy_review": data, not a refusal.
    const std::span<const std::string_view> audit_tools = preflight_texts::audit_tools;
    const bool self_audit = std::find(audit_tools.begin(), audit_tools.end(), name) != audit_tools.end();
    // Applies only without an app handle; with one, a marked result goes back to the model like
    // any other. The tool message is already stored, so the history still shows what caused the
    // stop.
    if (!m_app && !self_audit && is_tool_stop_marker(result)) {
        m_params.messages.push_back(assistant_message(texts::sub_agent_marker_stop));
        return text_result(texts::sub_agent_marker_stop, false, step + 1);
    }
    return std::nullopt;
}

// Sends every tool but kelo_deliver to dispatch_tool. A delivery is handed to the pipeline and
// answered with a fixed text instead of its product, and without an app handle it is refused as an
// ordinary tool result, so the loop goes on.
std::string TurnRun::call_result(const std::string& name, const Json& args) {
    if (name != "kelo_deliver") return dispatch_tool(name, args, tool_context());
    if (!m_app) return std::string(texts::deliver_refused_result);
    start_deliver_pipeline(m_params.workers, m_params.app, std::string(trim(text_or(args, "goal"))));
    return std::string(texts::deliver_started_result);
}

// Tests the answer against the gates. If none fires the run finishes; otherwise the repair text
// goes back to the model, or on the last step a fixed reply ends the run unfinished. With
// max_steps 3, a gate firing at steps 0 and 1 gives two more tries, and at step 2 it ends the run.
TurnRun::StepOutcome TurnRun::answer_step(size_t step, const StepReply& reply) {
    // A blank reply is replaced first, so the gates and the history do not get an empty answer
    // from the model.
    const std::string answer = is_blank(reply.text) ? std::string(texts::empty_answer) : reply.text;
    const std::string final_text = open_action_reply(m_params.prompt, turn_messages(), answer);

    // The views refer to literals or static texts; only the repair text is built per run and
    // therefore owned.
    struct Fired {
        std::string repair;
        std::string_view reason;
        std::string_view last_step_reply;
    };
    std::optional<Fired> fired;
    // The first gate that fires wins, so the model gets one repair at a time. Whether anything was
    // observed is tested before the wording of the answer, which this gate does not receive.
    if (std::optional<std::string> repair = check_observation_gate(m_params.prompt, turn_messages()))
        fired = Fired{std::move(*repair), "observation_gate", texts::observation_gate_reply};
    else if (std::optional<std::string> repair = check_completion_gate(turn_messages(), final_text))
        fired = Fired{std::move(*repair), "completion_gate", texts::completion_gate_reply};
    else if (std::optional<std::string> repair = check_evidence_gate(m_params.prompt, turn_messages(), final_text))
        fired = Fired{std::move(*repair), "evidence_sufficiency_gate", texts::evidence_gate_reply};
    else if (!last_step(step) && is_live_web_query(m_params.prompt) && is_refusal_reply(final_text))
        fired = Fired{std::string(texts::live_web_repair), "live_web_refusal", {}};

    // Stored even when a gate fired, so the repair message follows the answer it is about.
    m_params.messages.push_back(assistant_message(final_text));
    if (!fired) return text_result(final_text, true, step + 1);
    // The live-web check never fires on the last step, so a reply is there.
    if (last_step(step)) return text_result(fired->last_step_reply, false, step + 1);
    draft_reset(m_app, fired->reason);
    m_params.messages.push_back(user_message(fired->repair));
    return std::nullopt;
}

} // namespace

// A marker anywhere in the text counts, even in the middle of longer output.
bool is_tool_stop_marker(std::string_view text) {
    for (std::string_view marker : texts::stop_markers)
        if (contains(text, marker)) return true;
    return false;
}

// The text fills both the reply and the outcome. It is not appended to the messages; callers that
// want it there push it first.
TurnResult make_text_result(MessageList messages, std::string_view text, bool finished, size_t steps) {
    TurnResult result;
    result.messages = std::move(messages);
    result.reply = std::string(text);
    result.outcome = Json{{"kind", "text"}, {"text", text}};
    result.steps = steps;
    result.finished = finished;
    return result;
}

// The context is const, so its messages are copied and the run leaves the caller's list alone.
// turn_start indexes that list and must come from the same context. The cancel token is passed by
// pointer and must outlive the run.
TurnLoopParams turn_loop_params(const TurnContext& context, const CancelToken* cancel, TurnDriverSettings settings) {
    return TurnLoopParams{
        .messages = context.messages,
        .tools = std::move(settings.tools),
        .prompt = std::move(settings.prompt),
        .provider = context.provider,
        .chat_client = context.chat_client,
        .turn_id = context.turn_id,
        .session_id = context.session_id,
        .sessions = context.sessions,
        .turn_start = context.turn_start,
        .max_steps = settings.max_steps,
        .app = std::move(settings.app),
        .allow_confirm = settings.allow_confirm,
        .cancel = cancel,
        .depth = settings.depth,
        .workers = settings.workers,
    };
}

// A fresh TurnRun per call starts the call count and repair state anew.
Result<TurnResult> run_turn_loop(TurnLoopParams params) { return TurnRun(std::move(params)).run(); }

} // namespace kelo
