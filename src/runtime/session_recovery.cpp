#include "runtime/session_recovery.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/text.h"
#include "platform/date_text.h"
#include "runtime/rollout_format.h"

namespace kelo {

std::optional<RolloutFacts> rollout_facts(std::string_view session_id) {
    const std::string path = rollout_path(session_id);
    RolloutFacts facts;
    bool parsed_any = false;
    std::optional<std::string> last_turn;
    const Result<void> read = each_rollout_record(path, [&](Result<Json>& record) {
        if (!record || !record->is_object()) return true;
        parsed_any = true;
        const Json* turn = find_member(*record, "turn_id");
        std::optional<std::string> turn_id = turn && turn->is_string() ? std::optional(turn->get<std::string>()) : std::nullopt;
        if (turn_id && turn_id != last_turn) ++facts.turns;
        last_turn = std::move(turn_id);
        if (!facts.first_prompt) {
            if (const Json* message = find_member(*record, "message")) facts.first_prompt = user_prompt_of(*message);
        }
        return true;
    });
    if (!read || !parsed_any) return std::nullopt;
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (!error) facts.date = local_date_text(std::chrono::file_clock::to_sys(modified));
    return facts;
}

Json entry_of(std::string_view session_id, const RolloutFacts& facts) {
    return Json{
        {"created_at", facts.date},
        {"first_prompt", facts.first_prompt.value_or("")},
        {"forked_from_turn_id", ""},
        {"id", session_id},
        {"parent_session_id", ""},
        {"turns", facts.turns},
        {"updated_at", facts.date},
    };
}

std::vector<std::string> rollout_ids() {
    constexpr std::string_view k_rollout_suffix = ".jsonl";
    std::vector<std::string> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sessions_folder(), error)) {
        std::string name = entry.path().filename().string();
        if (name.size() <= k_rollout_suffix.size() || !name.ends_with(k_rollout_suffix)) continue;
        name.resize(name.size() - k_rollout_suffix.size());
        if (is_plain_session_id(name)) ids.push_back(std::move(name));
    }
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return ids;
}

Json rebuilt_sessions(std::string_view except) {
    Json sessions = Json::array();
    for (const std::string& id : rollout_ids()) {
        if (id == except) continue;
        if (std::optional<RolloutFacts> facts = rollout_facts(id)) sessions.push_back(entry_of(id, *facts));
    }
    return sessions;
}

} // namespace kelo
