/*
 * Runs the memory stages in a fixed order on the calling thread: load sessions, extract
 * candidates, log them, have a sub-agent rewrite the memory text, then diff and replace the file.
 * Each stage feeds the next, and the first failure ends the run with a JSON record, leaving
 * earlier effects such as logged candidates in place. The old memory text is read once and links
 * the later stages: it goes into the prompt, is one side of the diff, and must still match the
 * disk when the file is replaced.
 */
#include "agent/memory_pipeline.h"

#include <set>
#include <vector>

#include "agent/core.h"
#include "agent/memory_candidates.h"
#include "agent/memory_texts.h"
#include "config/agent_settings.h"
#include "config/providers.h"
#include "common/clock.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "runtime/redact.h"
#include "runtime/session.h"

namespace kelo {

namespace {

namespace texts = memory_texts;

constexpr size_t k_consolidation_steps = 3;
// Applies to each side separately, so a diff has at most 40 lines.
constexpr size_t k_diff_lines = 20;
constexpr mode_t k_backup_mode = 0600;

// For failures from extraction onwards. A missing provider or session store is reported without a
// stage, since no stage has begun.
std::string stage_failed(std::string_view stage, std::string_view error) {
    return to_compact(Json{{"error", error}, {"ok", false}, {"schema", texts::result_schema}, {"stage", stage}});
}

// The new memory text the sub-agent answers with. Its turn is recorded
// before the reply is looked at, so the records exist when the reply is unusable.
Result<std::string> consolidate(const Json& provider, std::string_view old_text, const std::vector<Json>& candidates,
                                const MemoryPipelineOptions& options) {
    Json listed = Json::array();
    for (const Json& candidate : candidates) listed.push_back(candidate);

    // Each candidate was already redacted when it was built; this pass covers the list in the form
    // the prompt carries.
    const std::string candidates_json = to_compact(redact_json(listed));
    TurnContext context;
    // Filed under a session of its own without making it current: a window
    // turn ending meanwhile, or a resume, must not land in or be undone by it.
    context.session_id = options.sessions->create_session(
        options.parent_session_id.empty() ? std::nullopt : std::optional(options.parent_session_id));
    context.sessions = options.sessions;
    context.turn_id = clock_id("turn-");
    context.messages = {
        Json{{"content", texts::consolidation_system}, {"role", "system"}},
        Json{{"content", fill_slots(texts::consolidation_user_format, {old_text, candidates_json})}, {"role", "user"}},
    };
    context.provider = provider;
    context.chat_client = options.chat_client;
    context.turn_start = 1;

    Result<TurnResult> turn = run_turn_loop(turn_loop_params(context, options.cancel,
                                                             {
                                                                 .tools = Json::array(),
                                                                 .prompt = std::string(texts::objective),
                                                                 .max_steps = k_consolidation_steps,
                                                                 .app = nullptr,
                                                                 // Nobody is there to consent: a call that needs it stops the turn.
                                                                 .allow_confirm = false,
                                                                 // A sub-agent: it may not start another.
                                                                 .depth = 1,
                                                             }));
    // A failed turn leaves here before write_turn_records, although its session has already been
    // created.
    if (!turn) return turn.error();
    write_turn_records(context, texts::objective, turn->messages, turn->reply, TurnKind::Memory);

    Result<Json> value = parse_json_object_lenient(turn->reply);
    if (!value) return value.error();
    const Json* markdown = find_member(*value, "memory_markdown");
    if (!markdown || !markdown->is_string()) return make_error(std::string(texts::missing_memory_markdown));
    const std::string_view trimmed = trim(markdown->get_ref<const std::string&>());
    // A blank answer is an error, so a run cannot replace the memory file with nothing.
    if (trimmed.empty()) return make_error(std::string(texts::missing_memory_markdown));
    // The view points into `value`, which ends with this function, so the text is copied out.
    return std::string(trimmed);
}

// Being a set, it drops repeats and the original order. "b\r\na\nb" gives a and b. A final "\n"
// adds no empty line, and a last line without "\n" keeps its "\r".
std::set<std::string, std::less<>> distinct_lines(std::string_view text) {
    std::set<std::string, std::less<>> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The first k_diff_lines lines of `from` missing in `other`, each after `mark`.
void append_missing(std::vector<std::string>& out, const std::set<std::string, std::less<>>& from,
                    const std::set<std::string, std::less<>>& other, char mark) {
    // Counts lines written, not lines looked at, so shared lines do not use up the limit.
    size_t taken = 0;
    for (const std::string& line : from) {
        if (taken == k_diff_lines) break;
        if (other.contains(line)) continue;
        out.push_back(mark + line);
        ++taken;
    }
}

} // namespace

std::string run_memory_pipeline(uint64_t limit_sessions, bool dry_run, const MemoryPipelineOptions& options) {
    Result<Json> provider = active_provider(WithKeys::Yes);
    if (!provider)
        return to_compact(Json{{"error", provider.error().text}, {"ok", false}, {"schema", texts::result_schema}});
    if (!options.sessions)
        return to_compact(Json{{"error", "memory: no session store"}, {"ok", false}, {"schema", texts::result_schema}});
    const std::vector<Json> sessions = recent_rollout_sessions(*options.sessions, limit_sessions);
    // Having nothing to learn from is a success: the run ends before any request and touches no
    // memory file.
    if (sessions.empty())
        return to_compact(Json{{"candidates", 0},
                               {"message", texts::no_sessions},
                               {"ok", true},
                               {"schema", texts::result_schema}});

    MemoryExtractionOptions extraction = options.extraction;
    // A token set for the extraction itself wins; otherwise the run's token also stops this
    // request, as it does the consolidation turn.
    if (!extraction.cancel) extraction.cancel = options.cancel;
    Result<Json> extracted = request_memory_extraction(*provider, sessions, extraction);
    if (!extracted) return stage_failed(texts::stage_extract, extracted.error().text);
    // An empty candidate list is no error: the run goes on, and the sub-agent is given "[]".
    Result<std::vector<Json>> candidates = build_memory_candidates(*extracted, sessions);
    if (!candidates) return stage_failed(texts::stage_extract, candidates.error().text);
    // Logged before consolidation, so the candidates outlive a failure in a later stage.
    const std::string candidate_path = append_memory_candidates(*candidates);

    // Must stay the one text used below. Reading it again for the write would hide a change made
    // after the sub-agent saw it.
    const std::string old_text = read_memory_md();
    Result<std::string> new_text = consolidate(*provider, old_text, *candidates, options);
    if (!new_text) return stage_failed(texts::stage_consolidate, new_text.error().text);

    // Computed before the write and independent of it, so a dry run shows the same change a real
    // one would make.
    const std::string diff = memory_line_diff(old_text, *new_text);
    // Stays empty in a dry run, which is also how the record below picks its rollback text.
    std::string backup_path;
    if (!dry_run) {
        Result<std::string> written = write_memory_with_backup(old_text, *new_text);
        if (!written) return stage_failed(texts::stage_write, written.error().text);
        backup_path = std::move(written).value();
    }
    return to_compact(Json{
        {"backup_path", backup_path},
        {"candidate_path", candidate_path},
        {"candidates", candidates->size()},
        {"diff", diff},
        {"dry_run", dry_run},
        {"memory_path", memory_md_path()},
        {"ok", true},
        {"rollback", backup_path.empty() ? texts::rollback_dry_run : texts::rollback_copy},
        {"schema", texts::result_schema},
        {"sessions", sessions.size()},
    });
}

// Compares sets of lines, not positions: old "a\nb\nb" and new "b\nc" give "-a\n+c", and text that
// was only reordered or had repeats removed gives the no-diff text.
std::string memory_line_diff(std::string_view old_text, std::string_view new_text) {
    const auto old_lines = distinct_lines(old_text);
    const auto new_lines = distinct_lines(new_text);
    std::vector<std::string> entries;
    append_missing(entries, old_lines, new_lines, '-');
    append_missing(entries, new_lines, old_lines, '+');
    if (entries.empty()) return std::string(texts::no_diff);
    return join(entries, "\n");
}

Result<std::string> write_memory_with_backup(std::string_view old_text, std::string_view new_text) {
    const std::string path = memory_md_path();
    const std::string folder = parent_path(path);
    if (!folder.empty()) {
        if (Result<void> made = create_folder(folder); !made)
            return make_error(std::string(texts::make_folder_failed) + made.error().text);
    }
    // The name is fixed before the wait for the lock, so its time can be earlier than the copy.
    // Should the name exist already, the exclusive create fails instead of overwriting an older
    // backup.
    const std::string backup = path + "." + nanos_text(now_unix_nanos()) + ".bak";
    // remember appends under the same lock: nothing lands between the check
    // below and the rename.
    Result<FileLock> lock = FileLock::acquire(path);
    // `lock` stays in scope until the function returns, so the read, the backup, the check and the
    // replacement all happen under it.
    if (!lock) return make_error(std::string(texts::write_failed) + lock.error().text);

    // The backup holds the file as it is now, not the text the run read: a
    // line the user added meanwhile, or a file that is no UTF-8, survives in it.
    std::string on_disk;
    // Three outcomes: a readable file is copied; one that exists but cannot be read stops the
    // write, as it could not be backed up; a missing one counts as empty. A file deleted during
    // the run is therefore refused below unless the old text was empty too.
    if (Result<std::string> current = read_file(path, {.max_bytes = k_data_file_byte_limit})) {
        on_disk = std::move(current).value();
    } else if (path_exists(path)) {
        return make_error(std::string(texts::backup_failed) + current.error().text);
    }
    // Comes before the comparison, so even a refused write leaves a copy of what was on disk.
    if (Result<void> saved = write_new_file(backup, on_disk, k_backup_mode); !saved)
        return make_error(std::string(texts::backup_failed) + saved.error().text);
    // The new text was made from what the run read; anything else on disk
    // would be lost by the overwrite.
    if (on_disk != old_text) return make_error(std::string(texts::write_failed) + std::string(texts::changed_during_run));
    // Kept last: by now the previous bytes are in the backup, so a failure here or a bad new text
    // can be undone from it.
    if (Result<void> written = write_file_atomic(path, new_text); !written)
        return make_error(std::string(texts::write_failed) + written.error().text);
    return backup;
}

} // namespace kelo
