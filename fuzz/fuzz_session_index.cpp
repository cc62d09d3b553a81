// The session index, read into plain entries when it is in the store's own
// shape and kept as a tree otherwise: whatever the text, what it answers is
// what the JSON library's tree of the same text answers, byte for byte:
// the state, the file's print, the list, a lookup and an update. The
// store's own functions over the file agree too.
#include <limits>
#include <string>

#include "common/json.h"
#include "runtime/session.h"
#include "runtime/session_index.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// One fixed date goes into both the index and the tree, so their printed texts can be compared
// byte for byte.
constexpr std::string_view k_date = "2026-01-02T03:04:05Z";

// Text that is no JSON, or JSON that is no object such as [1], gives a new index with an empty
// list. An object comes back as it is, even with "sessions" missing or of another kind, so callers
// still have to test that member.
Json index_tree(const std::string& text) {
    Result<Json> parsed = parse_json(text);
    if (parsed && parsed->is_object()) return *parsed;
    return Json{{"schema", "kelo.sessions.index.v1"}, {"sessions", Json::array()}};
}

// The first entry with the id wins when several share it, and entries whose id is no string are
// passed over. The pointer leads into the given index, which must outlive it.
const Json* entry_of(const Json& index, std::string_view id) {
    const Json* sessions = find_member(index, "sessions");
    if (!sessions || !sessions->is_array()) return nullptr;
    for (const Json& entry : *sessions) {
        const Json* own = find_member(entry, "id");
        if (own && own->is_string() && own->get_ref<const std::string&>() == id) return &entry;
    }
    return nullptr;
}

// No entry and an entry with an empty parent give the same answer, nullopt.
std::optional<std::string> tree_parent(const Json& index, std::string_view id) {
    const Json* entry = entry_of(index, id);
    if (!entry) return std::nullopt;
    std::string parent = text_or(*entry, "parent_session_id");
    if (parent.empty()) return std::nullopt;
    return parent;
}

// The store's general update of a tree, as it prints it.
std::string tree_updated(Json index, const IndexUpdate& update) {
    // The index is a copy, so the caller's tree stays fit for the next update. A "sessions" that
    // is no array is replaced here, before the reference below is taken.
    if (!find_member(index, "sessions") || !index["sessions"].is_array()) index["sessions"] = Json::array();
    Json& sessions = index["sessions"];
    for (Json& entry : sessions) {
        const Json* id = find_member(entry, "id");
        // Only the first entry with the id is changed, because the loop returns after it; later
        // duplicates keep their old values.
        if (!id || !id->is_string() || id->get_ref<const std::string&>() != update.session_id) continue;
        entry["updated_at"] = update.date;
        const Json* turns = find_member(entry, "turns");
        uint64_t count = update.turns_to_add;
        // A stored count is added to only when it is a whole number of zero or more. With 1 to
        // add, 4 becomes 5, while -3, 2.5 or a text is dropped and the count becomes 1.
        if (turns && (turns->is_number_unsigned() || (turns->is_number_integer() && turns->get<int64_t>() >= 0))) {
            const uint64_t old = turns->get<uint64_t>();
            // The sum stops at the largest uint64_t instead of wrapping to a small count. The test
            // subtracts so that it cannot overflow itself: with 1 to add, a stored maximum stays
            // the maximum.
            count = old > std::numeric_limits<uint64_t>::max() - count ? std::numeric_limits<uint64_t>::max() : old + count;
        }
        entry["turns"] = count;
        // A first prompt already stored is never overwritten; a later one fills the member only
        // while it reads as empty.
        if (update.first_prompt && text_or(entry, "first_prompt").empty()) entry["first_prompt"] = *update.first_prompt;
        return to_pretty(index);
    }
    // Reached only when no entry has the id. Texts the update leaves out are stored as empty
    // strings rather than omitted, so a new entry always has the same seven members.
    sessions.push_back(Json{{"created_at", update.date},
                            {"first_prompt", std::string(update.first_prompt.value_or(""))},
                            {"forked_from_turn_id", std::string(update.forked_from_turn_id.value_or(""))},
                            {"id", update.session_id},
                            {"parent_session_id", std::string(update.parent_session_id.value_or(""))},
                            {"turns", update.turns_to_add},
                            {"updated_at", update.date}});
    return to_pretty(index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::as_text(data, size));
    const Result<Json> parsed = parse_json(input);
    const bool object = parsed && parsed->is_object();
    const Json* parsed_sessions = object ? find_member(*parsed, "sessions") : nullptr;
    const Json tree = index_tree(input);
    const Json* tree_sessions = find_member(tree, "sessions");
    const Json listed = tree_sessions && tree_sessions->is_array() ? *tree_sessions : Json::array();

    SessionIndex::Read read = SessionIndex::read(input);
    // The state is worked out from the parsed input, not from the tree, whose fallback would hide
    // damage: [1] and {"sessions": 3} are Damaged, {} is NoSessions, {"sessions": []} is Usable.
    const SessionIndex::State state = !object || (parsed_sessions && !parsed_sessions->is_array())
                                          ? SessionIndex::State::Damaged
                                      : !parsed_sessions ? SessionIndex::State::NoSessions
                                                         : SessionIndex::State::Usable;
    check(read.state == state, "the index's state is the tree's", input);
    if (state == SessionIndex::State::Usable) {
        check(read.index.pretty() == to_pretty(tree), "a usable index prints as the tree", read.index.pretty());
        // The text starts with "x" to show that the list is appended behind what is there and does
        // not replace it.
        std::string out = "x";
        read.index.append_sessions(out);
        check(out == "x" + to_compact(listed), "its list is the tree's list", out);
        check(read.index.sessions() == listed, "its sessions are the tree's");
    }

    // Ids to look up: the first entries' and one that is missing.
    std::vector<std::string> ids = {"s-missing"};
    // Three entries at most keep the work bounded, since each id costs two further reads and
    // updates of the whole index.
    for (size_t i = 0; i < listed.size() && i < 3; ++i) {
        const std::string id = text_or(listed[i], "id");
        if (!id.empty()) ids.push_back(id);
    }
    for (const std::string& id : ids) {
        // Lookups are compared in every state; without a usable list the tree has no entry, so the
        // index must find none either.
        const std::optional<IndexedSession> found = read.index.find(id);
        check(found.has_value() == (entry_of(tree, id) != nullptr), "an entry is found where the tree has it", id);
        if (found) check(found->parent_session_id == tree_parent(tree, id), "a lookup's parent is the tree's", id);
        if (state != SessionIndex::State::Usable) continue;
        for (const bool with_prompt : {false, true}) {
            // An update changes the index, so each round reads a new one from the input and the
            // two variants do not build on each other.
            SessionIndex index = SessionIndex::read(input).index;
            // The byte 0xff never occurs in valid UTF-8, so the prompt tests that both sides print
            // a broken text alike. The round without a prompt adds no turns, which must still set
            // the date and the count.
            const IndexUpdate update{.session_id = id,
                                     .first_prompt = with_prompt ? std::optional<std::string_view>("p\xff") : std::nullopt,
                                     .parent_session_id = std::string_view("s-parent"),
                                     .turns_to_add = with_prompt ? 1u : 0u,
                                     .date = k_date};
            const UpdatedEntry answer = index.update(update);
            const std::string expected = tree_updated(tree, update);
            check(index.pretty() == expected, "an update prints what the tree prints", index.pretty() + "\n----\n" + expected);
            check(answer.existed == (entry_of(tree, id) != nullptr), "an update tells whether the entry was there", id);
            // The expected text is parsed again to get at the updated entry. The tree needs a name
            // of its own because the pointer below leads into it.
            const Json updated_tree = index_tree(expected);
            const Json* updated = entry_of(updated_tree, id);
            check(updated && find_member(*updated, "turns") && (*updated)["turns"] == answer.turns,
                  "an update answers the entry's count", id);
            // An entry that was there keeps its stored parent, whatever the update names; only a
            // new one takes "s-parent".
            check(updated && answer.parent_session_id == text_or(*updated, "parent_session_id"),
                  "an update answers the entry's parent", id);
        }
    }

    // The store over the same file: its printed list is its list.
    fuzz::write_file(session_index_path(), input);
    // The updates above changed indexes in memory only, so the store reads the input as it was
    // written to the file.
    SessionStore store;
    std::string printed;
    store.append_list(printed, "s-active");
    Result<Json> reparsed = parse_json(printed);
    check(reparsed && *reparsed == store.list("s-active"), "the printed list is the list", printed);
    // The same ids go through the store, which must give the tree's parent for damaged input too,
    // where that is none.
    for (const std::string& id : ids) check(store.parent_id(id) == tree_parent(tree, id), "the store's parent is the tree's", id);
    return 0;
}
