/*
 * Rebuilds session index entries from the rollout files on disk. rebuilt_sessions lists the folder
 * for ids, has each rollout read line by line into facts and turns the facts into entries;
 * rollout_facts can also be asked about one session alone. Absence and failure are kept apart all
 * the way: a missing file or folder gives an empty answer, while an I/O error is carried back to
 * the caller. No file is written here and no state is kept between calls.
 */
#include "runtime/session_recovery.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/date_text.h"
#include "runtime/rollout_format.h"

namespace kelo {

namespace {

// The ids of the rollouts in the sessions folder, in the order they were made.
Result<std::vector<std::string>> rollout_ids() {
    constexpr std::string_view k_rollout_suffix = ".jsonl";
    std::vector<std::string> ids;
    const std::string folder = sessions_folder();
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::string name = entry->path().filename().string();
        // `<=` also refuses a file named just ".jsonl", which would leave an empty id.
        if (name.size() <= k_rollout_suffix.size() || !name.ends_with(k_rollout_suffix)) continue;
        name.resize(name.size() - k_rollout_suffix.size());
        if (is_plain_session_id(name)) ids.push_back(std::move(name));
    }
    // No folder is no rollout; a folder that cannot be read is no answer.
    if (error && error != std::errc::no_such_file_or_directory) return make_error("read: " + folder + ": " + error.message());
    // Folder iteration has no set order. Comparing lengths first puts ids made of digits in
    // numeric order: "999" comes before "1000", which plain text order would reverse.
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return ids;
}

} // namespace

Result<std::optional<RolloutFacts>> rollout_facts(std::string_view session_id) {
    const std::string path = rollout_path(session_id);
    if (nothing_at(path)) return std::optional<RolloutFacts>();
    RolloutFacts facts;
    bool parsed_any = false;
    std::optional<std::string> last_turn;
    const Result<void> read = each_rollout_record(path, [&](Result<Json>& record) {
        // Skipped without touching last_turn, so a damaged line inside a run does not split it
        // into two turns.
        if (!record || !record->is_object()) return true;
        parsed_any = true;
        const Json* turn = find_member(*record, "turn_id");
        std::optional<std::string> turn_id = turn && turn->is_string() ? std::optional(turn->get<std::string>()) : std::nullopt;
        // Counts where runs begin: the ids a, a, b, a give 3. A record without a text turn_id adds
        // nothing but clears last_turn, so a, none, a gives 2.
        if (turn_id && turn_id != last_turn) ++facts.turns;
        last_turn = std::move(turn_id);
        // Asked of each message until one yields a prompt; later prompts cannot replace it.
        if (!facts.first_prompt) {
            if (const Json* message = find_member(*record, "message")) facts.first_prompt = user_prompt_of(*message);
        }
        return true;
    });
    if (!read) return read.error();
    if (!parsed_any) return std::optional<RolloutFacts>();
    facts.date = rollout_date(session_id);
    return std::optional(std::move(facts));
}

std::string rollout_date(std::string_view session_id) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(rollout_path(session_id), error);
    if (error) return "";
    return local_date_text(std::chrono::file_clock::to_sys(modified));
}

SessionEntry entry_of(std::string_view session_id, const RolloutFacts& facts) {
    return SessionEntry{
        .created_at = facts.date,
        .first_prompt = facts.first_prompt.value_or(""),
        .id = std::string(session_id),
        .turns = facts.turns,
        .updated_at = facts.date,
    };
}

RebuiltSessions rebuilt_sessions(std::string_view except) {
    RebuiltSessions rebuilt;
    Result<std::vector<std::string>> ids = rollout_ids();
    if (!ids) {
        rebuilt.unreadable = ids.error();
        return rebuilt;
    }
    for (const std::string& id : *ids) {
        if (id == except) continue;
        Result<std::optional<RolloutFacts>> facts = rollout_facts(id);
        if (!facts) {
            // The others are still read: a list answers what could be.
            if (!rebuilt.unreadable) rebuilt.unreadable = facts.error();
            continue;
        }
        // An id whose rollout has gone since the listing, or has no line that parses, is dropped
        // without setting `unreadable`.
        if (*facts) rebuilt.sessions.push_back(entry_of(id, **facts));
    }
    return rebuilt;
}

} // namespace kelo
