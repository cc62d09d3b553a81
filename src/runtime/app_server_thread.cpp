#include <string>

#include "common/text.h"
#include "runtime/app_server.h"
#include "runtime/app_server_methods.h"
#include "runtime/app_server_texts.h"

namespace kelo::headless {

namespace {

using namespace headless_texts;

} // namespace

MethodResult thread_run(const Json& params, MessageList& conversation) {
    const Json* prompt_member = find_member(params, "prompt");
    if (!prompt_member || !prompt_member->is_string()) return MethodError{k_bad_params, std::string(k_prompt_required)};
    const std::string prompt(trim(prompt_member->get_ref<const std::string&>()));
    if (prompt.empty()) return MethodError{k_bad_params, std::string(k_prompt_required)};

    // The id is taken as given: a padded id names another file, and fails.
    if (const Json* session = find_member(params, "session_id"); session && session->is_string()) {
        const std::string& id = session->get_ref<const std::string&>();
        if (!id.empty()) {
            if (!is_plain_session_id(id)) return MethodError{k_bad_params, std::string(k_not_plain_session_id)};
            Result<MessageList> loaded = load_session_messages(id);
            if (!loaded) return MethodError{k_bad_params, loaded.error().text};
            conversation = std::move(loaded).value();
            (void)set_current_session_id(id);
        }
    }
    const ThreadRunLimits limits = thread_run_limits(params);
    (void)limits;
    // FIXME: the turn preparation and turn loop run here once they exist.
    return MethodError{k_turn_failed, "turn loop not available yet"};
}

void wait_for_abandoned_turns(std::chrono::milliseconds) {}

} // namespace kelo::headless
