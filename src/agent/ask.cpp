#include "agent/ask.h"

#include "agent/ask_texts.h"
#include "agent/confirm.h"
#include "agent/deliver.h"
#include "agent/gates.h"
#include "common/clock.h"
#include "common/text.h"
#include "config/agent_settings.h"
#include "platform/process_run.h"
#include "tools/tool_catalogue.h"

namespace kelo {

namespace {

namespace texts = ask_texts;

constexpr std::string_view k_deliver_call_prefix = "delivery_preflight_";
constexpr size_t k_ask_max_steps = 12;

// The outside agent's command line. The prompt never becomes part of it: it
// is the shell's first positional parameter, and every "{}" turns into a
// reference to it that fits the quoting around the "{}", so whatever the
// prompt holds reaches the program as one unchanged word and never runs as
// shell code.
std::string external_command_line(std::string_view cmd) {
    enum class Quote { None, Single, Double };
    Quote quote = Quote::None;
    std::string line;
    bool placed = false;
    for (size_t position = 0; position < cmd.size();) {
        if (cmd.substr(position, 2) == "{}") {
            placed = true;
            switch (quote) {
            case Quote::None: line += "\"$1\""; break;
            case Quote::Double: line += "$1"; break;
            // Close the single quotes, put the parameter in, open them again.
            case Quote::Single: line += "'\"$1\"'"; break;
            }
            position += 2;
            continue;
        }
        const char c = cmd[position];
        if (c == '\\' && quote != Quote::Single && position + 1 < cmd.size()) {
            line.append(cmd.substr(position, 2));
            position += 2;
            continue;
        }
        if (c == '\'' && quote != Quote::Double) quote = quote == Quote::Single ? Quote::None : Quote::Single;
        else if (c == '"' && quote != Quote::Single) quote = quote == Quote::Double ? Quote::None : Quote::Double;
        line.push_back(c);
        ++position;
    }
    if (!placed) line += " \"$1\"";
    return line;
}

Json text_reply(std::string_view text) { return Json{{"kind", "text"}, {"text", text}}; }

Result<Json> run_external_agent(AppHandle* app, std::string_view prompt, std::string_view cmd,
                                const CancelToken* cancel) {
    std::string collected;
    ProcessOptions options;
    options.spawn.argv = {"sh", "-c", external_command_line(cmd), "sh", std::string(prompt)};
    // The agent runs as long as it likes, but not past the window leaving
    // the conversation.
    options.cancel = cancel;
    // Nobody reads the agent's complaints; /dev/null never fills up.
    options.stderr_mode = OutputMode::Discard;
    // Only its lines are kept, each within the splitter's cap.
    options.capture_limit = 0;
    options.on_stdout_line = [&](std::string_view bytes) {
        // A line that is not UTF-8 is shown with replacement characters
        // rather than ending the output there.
        std::string line = strip_ansi_escapes(utf8_lossy(bytes));
        line.push_back('\n');
        collected += line;
        if (app) (void)app->emit("ask-chunk", Json(line));
    };
    Result<ProcessResult> ran = run_process(options);
    if (!ran) return make_error(std::string(texts::start_failed) + ran.error().text);
    if (ran->end == RunEnd::Cancelled) return make_error(k_turn_cancelled_error);
    if (is_blank(collected)) return text_reply(texts::no_output_reply);
    return text_reply(collected);
}

Json deliver_call_message(std::string_view call_id, std::string_view goal) {
    const Json call{{"function", {{"arguments", to_compact(Json{{"goal", goal}})}, {"name", "kelo_deliver"}}},
                    {"id", call_id},
                    {"type", "function"}};
    return Json{{"content", ""}, {"role", "assistant"}, {"tool_calls", Json::array({call})}};
}

void finish_text_turn(const TurnContext& context, std::string_view prompt, const MessageList& messages,
                      std::string_view reply, Conv& conv, const CancelToken* cancel) {
    const std::string stored = write_turn_records(context, prompt, messages, reply, TurnKind::User);
    conv.session().stored(context.session_id, stored);
    store_conv(conv, messages, cancel);
}

} // namespace

std::string strip_ansi_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t position = 0; position < text.size(); ++position) {
        if (text[position] != '\x1b') {
            out.push_back(text[position]);
            continue;
        }
        // ESC and ASCII letters are single bytes that never occur inside a
        // longer UTF-8 sequence, so walking bytes walks characters here.
        while (++position < text.size()) {
            const char c = text[position];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) break;
        }
    }
    return out;
}

Json run_deliver_shortcut(const SharedAppHandle& app, std::string_view prompt, TurnContext context,
                          const Json& preflight, Conv& conv, WorkerOwner* workers, const CancelToken* cancel) {
    const Json* args = find_member(preflight, "args");
    const std::string goal(trim(args ? text_or(*args, "goal") : std::string()));
    const std::string call_id = std::string(k_deliver_call_prefix) + nanos_text(now_unix_nanos());

    MessageList messages = std::move(context.messages);
    messages.push_back(deliver_call_message(call_id, goal));
    messages.push_back(Json{{"content", texts::deliver_tool_result}, {"role", "tool"}, {"tool_call_id", call_id}});
    messages.push_back(Json{{"content", texts::deliver_reply}, {"role", "assistant"}});
    start_deliver_pipeline(workers, app, goal);

    finish_text_turn(context, prompt, messages, texts::deliver_reply, conv, cancel);
    return text_reply(texts::deliver_reply);
}

Result<Json> run_ask(SharedAppHandle app, std::string_view prompt, Conv& conv, WorkerOwner* workers) {
    const ConvTurn turn = conv.begin_turn();
    const CancelToken* cancel = turn.token();
    const AgentSettings settings = load_agent_settings();
    if (uses_external_agent(settings)) return run_external_agent(app.get(), prompt, settings.cmd, cancel);

    Result<TurnContext> prepared = build_turn_messages(prompt, conv.messages(), conv.session(), cancel);
    if (!prepared) return prepared.error();
    if (is_cancelled(cancel)) return make_error(k_turn_cancelled_error);
    TurnContext context = std::move(prepared).value();

    if (std::optional<Json> preflight = delivery_preflight(prompt))
        return run_deliver_shortcut(app, prompt, std::move(context), *preflight, conv, workers, cancel);

    Result<TurnResult> turn_result = run_turn_loop(turn_loop_params(context, cancel,
                                                                    {
                                                                        .tools = tool_definitions(cancel),
                                                                        .prompt = std::string(prompt),
                                                                        .max_steps = k_ask_max_steps,
                                                                        .app = app,
                                                                        .allow_confirm = true,
                                                                        .workers = workers,
                                                                    }));
    if (!turn_result) return turn_result.error();
    // Abandoned after its last step: nothing of it is kept.
    if (is_cancelled(cancel)) return make_error(k_turn_cancelled_error);

    if (text_or(turn_result->outcome, "kind") == "confirm") {
        // Nothing of this turn is stored; only the actions wait for the user.
        register_confirm_request(turn_result->outcome);
        return std::move(turn_result->outcome);
    }
    finish_text_turn(context, prompt, turn_result->messages, turn_result->reply, conv, cancel);
    return std::move(turn_result->outcome);
}

} // namespace kelo
