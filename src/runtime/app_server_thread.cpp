#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/core.h"
#include "config/runtime_trace.h"
#include "common/text.h"
#include "platform/cancel_token.h"
#include "platform/channel.h"
#include "runtime/app_server.h"
#include "runtime/app_server_methods.h"
#include "runtime/app_server_texts.h"
#include "runtime/message_list.h"
#include "platform/worker_owner.h"
#include "tools/tool_catalogue.h"

namespace kelo {

namespace {

// A non-negative JSON integer clamped into [low, high]; `fallback` for
// anything else (missing, negative, a fraction, a text).
uint64_t clamped_count(const Json& params, std::string_view key, uint64_t low, uint64_t high, uint64_t fallback) {
    const Json* member = find_member(params, key);
    if (!member || !member->is_number_integer()) return fallback;
    if (member->is_number_unsigned()) return std::clamp(member->get<uint64_t>(), low, high);
    const int64_t value = member->get<int64_t>();
    if (value < 0) return fallback;
    return std::clamp(static_cast<uint64_t>(value), low, high);
}

} // namespace

ThreadRunLimits thread_run_limits(const Json& params) {
    return ThreadRunLimits{
        .max_steps = static_cast<size_t>(clamped_count(params, "max_steps", 1, 12, 12)),
        .timeout_ms = clamped_count(params, "timeout_ms", 1000, 300000, 120000),
    };
}

namespace headless {

namespace {

namespace texts = headless_texts;
using Clock = std::chrono::steady_clock;

enum class TurnEnd { Finished, TimedOut };

struct TurnRun {
    TurnEnd end = TurnEnd::Finished;
    std::optional<Result<TurnResult>> result;
};

// Runs the loop on a turn thread and waits until `deadline`. A loop still
// running then is told to stop through its token and left behind: it works
// on its own copy of everything and writes no records once cancelled, so
// the server can answer at once and go on with the next request.
TurnRun run_turn_until(WorkerOwner& workers, TurnLoopParams params, const SharedCancelToken& cancel,
                       Clock::time_point deadline) {
    auto channel = make_channel<Result<TurnResult>>();
    Result<void> started = workers.start(cancel, [channel, cancel, params = std::move(params)]() mutable {
        (void)channel->send(run_turn_loop(std::move(params)));
    });
    if (!started) return TurnRun{TurnEnd::Finished, Result<TurnResult>(started.error())};

    std::optional<Result<TurnResult>> result = channel->receive_until(deadline);
    if (!result) {
        cancel->cancel();
        channel->close();
        return TurnRun{TurnEnd::TimedOut, std::nullopt};
    }
    // The token's own deadline can stop the loop a moment before ours passes.
    if (!result->ok() && result->error().text == k_turn_cancelled_error) return TurnRun{TurnEnd::TimedOut, std::nullopt};
    return TurnRun{TurnEnd::Finished, std::move(result)};
}

// Loads a non-empty params.session_id (as given, untrimmed) into the
// conversation and makes it current; other values are ignored.
std::optional<MethodError> load_requested_session(const Json& params, HeadlessConversation& conversation) {
    const Json* session = find_member(params, "session_id");
    if (!session || !session->is_string()) return std::nullopt;
    const std::string& id = session->get_ref<const std::string&>();
    if (id.empty()) return std::nullopt;
    if (!is_plain_session_id(id)) return MethodError{ErrorCode::BadParams, std::string(texts::not_plain_session_id)};
    // Trimmed as a resumed session is, or a long session overflows every request.
    Result<MessageList> loaded = conversation.session.store().load_history(id);
    if (!loaded) return MethodError{ErrorCode::BadParams, loaded.error().text};
    conversation.messages = std::move(loaded).value();
    conversation.session.set(id);
    return std::nullopt;
}

Json thread_result(const TurnContext& context, const TurnResult& turn, bool ok) {
    return Json{
        {"ok", ok},
        {"response", turn.outcome},
        {"schema", std::string(texts::thread_result_schema)},
        {"session_id", context.session_id},
        {"steps", turn.steps},
        {"turn_id", context.turn_id},
    };
}

} // namespace

MethodResult thread_run(const Json& params, HeadlessConversation& conversation, WorkerOwner& workers) {
    const Json* prompt_member = find_member(params, "prompt");
    if (!prompt_member || !prompt_member->is_string()) return MethodError{ErrorCode::BadParams, std::string(texts::prompt_required)};
    // A view into the request, which outlives the turn: a long prompt is
    // not copied for it.
    const std::string_view prompt = trim(prompt_member->get_ref<const std::string&>());
    if (prompt.empty()) return MethodError{ErrorCode::BadParams, std::string(texts::prompt_required)};
    if (std::optional<MethodError> refused = load_requested_session(params, conversation)) return *refused;
    const ThreadRunLimits limits = thread_run_limits(params);

    // One token for the whole turn, handed to its preparation as well; its
    // deadline, set after the preparation, covers the loop only.
    auto cancel = std::make_shared<CancelToken>();
    Result<TurnContext> prepared = build_turn_messages(prompt, conversation.messages, conversation.session, cancel.get());
    if (!prepared) return MethodError{ErrorCode::TurnFailed, prepared.error().text};
    TurnContext& context = prepared.value();
    Json tools = tool_definitions(cancel.get());

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeout_ms);
    cancel->set_deadline(deadline);
    // The loop gets the prepared list itself, not a copy: the records read
    // only the context's ids and provider.
    MessageList messages = std::move(context.messages);
    context.messages = MessageList();
    TurnLoopParams loop = turn_loop_params(context, cancel.get(),
                                           {
                                               .tools = std::move(tools),
                                               .prompt = std::string(prompt),
                                               .max_steps = limits.max_steps,
                                               .workers = &workers,
                                           });
    loop.messages = std::move(messages);
    TurnRun run = run_turn_until(workers, std::move(loop), cancel, deadline);
    if (run.end == TurnEnd::TimedOut) {
        std::string message(texts::timed_out_prefix);
        message.append(std::to_string(limits.timeout_ms));
        message.append(texts::timed_out_suffix);
        return MethodError{ErrorCode::TurnTimedOut, std::move(message)};
    }
    Result<TurnResult>& outcome = *run.result;
    if (!outcome) return MethodError{ErrorCode::TurnFailed, outcome.error().text};
    TurnResult& turn = outcome.value();

    // A confirmation stop stores nothing; nothing here can run those actions.
    if (text_or(turn.outcome, "kind") == "confirm") return thread_result(context, turn, false);

    Json result = thread_result(context, turn, turn.finished);
    result["reply"] = turn.reply;
    result["runtime"] = runtime_trace_report(context.provider);
    const std::string stored = write_turn_records(context, prompt, turn.messages, turn.reply, TurnKind::User);
    conversation.session.stored(context.session_id, stored);
    result["session_id"] = stored;
    conversation.messages = trim_history(std::move(turn.messages));
    return result;
}

} // namespace headless
} // namespace kelo
