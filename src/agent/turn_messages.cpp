// Turn preparation: provider, system prompt, cleaned history, the user
// message and the preflights' messages.
#include "agent/core.h"

#include "agent/gates.h"
#include "agent/system_prompt.h"
#include "config/providers.h"
#include "common/clock.h"
#include "runtime/message_list.h"

namespace kelo {

Result<TurnContext> build_turn_messages(std::string_view prompt, MessageList history, CurrentSession& session,
                                        const CancelToken* cancel) {
    // Before anything else: a request without a provider leaves no trace,
    // not even a session id.
    Result<Json> provider = active_provider(WithKeys::Yes);
    if (!provider) return provider.error();

    TurnContext context;
    context.provider = std::move(*provider);
    // ChatClient's defaults are the turn's: a 15-second connect limit.
    context.chat_client = ChatClient{};

    Json system_message = Json{{"content", build_system_prompt(prompt)}, {"role", "system"}};
    if (history.empty())
        history.push_back(std::move(system_message));
    else
        history.front() = std::move(system_message);
    drop_orphan_tool_messages(history);

    context.turn_start = history.size();
    context.turn_id = clock_id("turn-");
    context.session_id = session.id();
    context.sessions = &session.store();
    history.push_back(Json{{"content", prompt}, {"role", "user"}});
    // The preflights' calls run here, before any turn deadline starts (they
    // keep their own limits), with the turn's ids and token.
    hook_user_prompt_submit(prompt, history,
                            ToolCallContext{.cancel = cancel,
                                            .session_id = context.session_id,
                                            .turn_id = context.turn_id,
                                            .sessions = context.sessions});
    context.messages = std::move(history);
    return context;
}

} // namespace kelo
