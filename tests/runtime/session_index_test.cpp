/*
 * Checks the session index in memory first, then through SessionStore and the file on disk. In
 * most of the memory tests a JSON tree built with entry and index_of is the reference: its text
 * goes through SessionIndex::read, and the results are compared with what the JSON library gives
 * for the same content. An index in the store's own shape and one with foreign content are handled
 * in different forms, so lookups and updates are tested on both. The last test compares with fixed
 * texts instead, and its updates depend on their order in the table.
 */
#include "runtime/session_index.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json.h"
#include "runtime/session.h"
#include "support/date_window.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Serves as a count to read and print, as the limit an update must stop at, and as a starting
// count for the test on disk.
constexpr uint64_t k_max = std::numeric_limits<uint64_t>::max();

// Makes an entry with the store's seven members and lays the changes over it: a known name
// replaces the value, an unknown one is added. So entry("c", {{"turns", 1.5}}) still has six
// ordinary members. It can't leave a member out, which is why entries that lack some are written
// directly as Json.
Json entry(std::string_view id, Json changes = Json::object()) {
    Json value = {{"created_at", "c"}, {"first_prompt", "p"}, {"forked_from_turn_id", ""}, {"id", id},
                  {"parent_session_id", ""}, {"turns", 1}, {"updated_at", "u"}};
    value.update(changes);
    return value;
}

// The extra members are merged at the root beside schema and sessions, as if another program had
// put them there. The library prints members in alphabetical order, so "extra" comes before schema
// and "z" after sessions.
Json index_of(Json sessions, Json extra = Json::object()) {
    Json index = {{"schema", "kelo.sessions.index.v1"}, {"sessions", std::move(sessions)}};
    index.update(extra);
    return index;
}

// Every control character, quotes, backslashes, DEL, and text beyond ASCII.
std::string awkward_text() {
    std::string text;
    for (int c = 1; c < 0x20; ++c) text.push_back(static_cast<char>(c));
    // The last character is U+2028, a line separator that JSON allows unescaped inside a string.
    text += "\"\\/\x7f 会话 😀 \xe2\x80\xa8";
    return text;
}

struct TextCase {
    const char* desc;
    std::string text;
};

// Indexes in the store's own shape and in others, each read, printed and
// listed exactly as the library prints its tree of the same text.
TEST(SessionIndex, ReadsAndPrintsEveryIndexAsTheLibraryDoes) {
    // What the store itself writes: the same seven members in each entry, texts for the strings,
    // and unsigned counts from 0 up to the 64-bit limit.
    const Json plain = Json::array({entry("a", {{"first_prompt", awkward_text()}}), entry("b", {{"turns", k_max}}),
                                    entry("c", {{"parent_session_id", "a"}, {"turns", 0}})});
    // Each item departs from the store's shape in its own way: an added member, a negative or
    // fractional count, a prompt that is no text, missing members, or no object at all. Printing
    // must keep them as they are.
    const Json foreign = Json::array({
        entry("a", {{"nested", {{"e", Json::array()}, {"o", Json::object()}}}}),
        entry("b", {{"turns", -5}}),
        entry("c", {{"turns", 1.5}}),
        entry("d", {{"first_prompt", 7}}),
        Json{{"id", "e"}},
        "not an entry",
        Json::array({1, Json::array({2})}),
    });
    // The later texts are valid JSON that a hand-written reader easily gets wrong. With "turns"
    // given as 1 and then 2 the entry has 2, and of two root "sessions" the second list counts.
    // 18446744073709551616 is one more than 64 bits hold, and the library turns it into a
    // floating-point number, as it does with 1e2. A leading byte order mark is skipped and is not
    // printed again.
    const TextCase cases[] = {
        {"the store's print", to_pretty(index_of(plain))},
        {"compact", to_compact(index_of(plain))},
        {"four spaces", index_of(plain).dump(4)},
        {"no entries", to_pretty(index_of(Json::array()))},
        {"another schema", to_pretty(Json{{"schema", "v0"}, {"sessions", plain}})},
        {"members in another order, escapes the library would not write",
         R"({"sessions": [{"turns": 2, "updated_at": "u", "parent_session_id": "", "id": "\u0041\/\ud83d\ude00",
             "forked_from_turn_id": "", "first_prompt": "caf\u00e9 \u0000", "created_at": "c"}], "schema": "s"})"},
        {"members of another program", to_pretty(index_of(plain, {{"extra", {{"kept", 1}}}, {"z", "last"}}))},
        {"no schema", to_pretty(Json{{"sessions", plain}})},
        {"a schema that is no text", to_pretty(Json{{"schema", 1}, {"sessions", plain}})},
        {"entries that are not the store's", to_pretty(index_of(foreign))},
        {"an entry member twice: the last counts",
         R"({"schema": "s", "sessions": [{"created_at": "c", "first_prompt": "p", "forked_from_turn_id": "", "id": "a",
             "parent_session_id": "", "turns": 1, "turns": 2, "updated_at": "u"}]})"},
        {"a root member twice", R"({"schema": "s", "sessions": [], "sessions": [{"id": "a"}]})"},
        {"a count past 64 bits", R"({"schema": "s", "sessions": [{"id": "a", "turns": 18446744073709551616}]})"},
        {"a count with an exponent", R"({"schema": "s", "sessions": [{"id": "a", "turns": 1e2}]})"},
        {"a count of minus zero", R"({"schema": "s", "sessions": [{"id": "a", "turns": -0}]})"},
        {"a byte order mark", "\xef\xbb\xbf" + to_compact(index_of(plain))},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.desc);
        // The library's tree of the same text is the reference, so a case needs no expected print
        // of its own.
        const Json tree = must(parse_json(c.text));
        SessionIndex::Read read = SessionIndex::read(c.text);
        // Foreign members, a missing schema or odd entries don't make an index unusable. These
        // texts have in common an object at the root with an array of sessions.
        EXPECT_EQ(read.state, SessionIndex::State::Usable);
        EXPECT_EQ(read.index.pretty(), to_pretty(tree));
        // The text already in the string shows that append_sessions adds to its argument and does
        // not clear it.
        std::string listed = "head:";
        read.index.append_sessions(listed);
        EXPECT_EQ(listed, "head:" + to_compact(tree["sessions"]));
        EXPECT_EQ(read.index.sessions(), tree["sessions"]);
    }
}

// Damaged is the answer for text that can't be parsed, for a root that is no object and for
// sessions of the wrong kind. NoSessions is for a sound object without that member. In both states
// the index can still be used and starts with an empty list.
TEST(SessionIndex, TellsDamageFromALostList) {
    const std::string good = to_pretty(index_of(Json::array({entry("a")})));
    struct Case {
        const char* desc;
        std::string text;
        SessionIndex::State state;
        // What the index prints with its list empty.
        std::string printed;
    };
    // The print of an index with the schema and no entries, which unreadable text must fall back
    // to.
    const std::string empty = to_pretty(index_of(Json::array()));
    // Dropping the last character of the good text removes its closing brace. The tab case is an
    // ordinary literal, so the parser sees a real tab; in a raw string it would see the valid
    // escape \t. In the last two cases the root is sound, so "note" is kept, an empty list is put
    // in, and no schema is added.
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() - 1), SessionIndex::State::Damaged, empty},
        {"text after the root", good + " {}", SessionIndex::State::Damaged, empty},
        {"no object", "[" + good + "]", SessionIndex::State::Damaged, empty},
        {"a raw control character", "{\"sessions\": [{\"id\": \"a\tb\"}]}", SessionIndex::State::Damaged, empty},
        {"a lone surrogate", R"({"sessions": [{"id": "\ud800"}]})", SessionIndex::State::Damaged, empty},
        {"not UTF-8", "{\"sessions\": [{\"id\": \"\xff\"}]}", SessionIndex::State::Damaged, empty},
        {"a trailing comma", R"({"sessions": [{"id": "a"},]})", SessionIndex::State::Damaged, empty},
        {"sessions no array", R"({"note": 1, "sessions": {"id": "a"}})", SessionIndex::State::Damaged,
         to_pretty(Json{{"note", 1}, {"sessions", Json::array()}})},
        {"no sessions", R"({"note": 1})", SessionIndex::State::NoSessions,
         to_pretty(Json{{"note", 1}, {"sessions", Json::array()}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        SessionIndex::Read read = SessionIndex::read(c.text);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.index.pretty(), c.printed);
        // Several of the damaged texts contain a complete entry "a". Finding it would mean that
        // part of a rejected list was kept.
        EXPECT_EQ(read.index.find("a"), std::nullopt);
    }
    // An index that was never read prints the same as one whose text was unreadable.
    EXPECT_EQ(SessionIndex().pretty(), empty);
}

// Looks ids up in both forms. Where an id occurs twice the earlier entry wins, so "a" has parent
// p1 and 3 turns, not p2 and 1. An empty parent is reported as no parent.
TEST(SessionIndex, FindsTheFirstEntryWithTheId) {
    const Json sessions = Json::array({
        entry("a", {{"parent_session_id", "p1"}, {"turns", 3}}),
        entry("a", {{"parent_session_id", "p2"}}),
        entry("b"),
    });
    // Holds the same two entries for "a" behind an item that is no object, so the search has to
    // step over it. The other entries have members of the wrong type or lack them.
    const Json foreign = Json::array({
        "x",
        entry("a", {{"parent_session_id", "p1"}, {"turns", 3}}),
        entry("a", {{"parent_session_id", "p2"}}),
        entry("b", {{"turns", "many"}}),
        entry("c", {{"parent_session_id", 3}, {"turns", -1}}),
        Json{{"id", "d"}},
    });
    struct Case {
        const char* id;
        std::optional<IndexedSession> found;
    };
    const Case cases[] = {
        {"a", IndexedSession{"p1", 3}},
        {"b", IndexedSession{std::nullopt, 1}},
        {"missing", std::nullopt},
    };
    // A member that can't be used counts as missing and does not hide the entry: "many" and -1
    // give 0 turns, a parent of 3 gives none, and "d" is found by its id alone. "x" is a text in
    // the list, not an entry with that id, so it is not found.
    const Case foreign_cases[] = {
        {"a", IndexedSession{"p1", 3}},
        {"b", IndexedSession{std::nullopt, 0}},
        {"c", IndexedSession{std::nullopt, 0}},
        {"d", IndexedSession{std::nullopt, 0}},
        {"x", std::nullopt},
    };
    // These entries have the store's shape, while the next index holds foreign items, so the two
    // tables cover both forms.
    const SessionIndex plain = SessionIndex::read(to_pretty(index_of(sessions))).index;
    const SessionIndex tree = SessionIndex::read(to_pretty(index_of(foreign))).index;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(plain.find(c.id), c.found);
    }
    for (const Case& c : foreign_cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(tree.find(c.id), c.found);
    }
}

// Each update on an index in the store's shape, and on the same index with a
// member of another program (kept as a tree): both make the same entries.
TEST(SessionIndex, UpdatesEntriesAlikeInBothForms) {
    // The starting list, read again for each case. "full" is one below the limit, so adding more
    // than 1 has to stop there.
    const Json sessions = Json::array({
        entry("named", {{"turns", 4}}),
        entry("unnamed", {{"first_prompt", ""}, {"parent_session_id", "root"}}),
        entry("full", {{"turns", k_max - 1}}),
    });
    struct Case {
        const char* desc;
        IndexUpdate update;
        // The rows fill in whether the entry existed and its new count. The parent in the answer
        // is compared with the expected entry instead.
        UpdatedEntry answer;
        Json entry;
    };
    // Fields a row leaves out keep their defaults, so the second case adds no turns and the count
    // stays 1. In the third, k_max - 1 plus 5 would wrap round to 3 in plain 64-bit arithmetic;
    // the answer must be k_max. A new entry takes the date for both created_at and updated_at, an
    // existing one for updated_at alone. In the last case each cut or stray sequence becomes the
    // three bytes \xef\xbf\xbd, also in the id.
    const Case cases[] = {
        {"a turn counted, the first prompt kept",
         {.session_id = "named", .first_prompt = "later", .turns_to_add = 1, .date = "d"},
         {true, 5},
         entry("named", {{"turns", 5}, {"updated_at", "d"}})},
        {"an empty first prompt taken, the parent kept",
         {.session_id = "unnamed", .first_prompt = "first", .parent_session_id = "other", .date = "d"},
         {true, 1},
         entry("unnamed", {{"first_prompt", "first"}, {"parent_session_id", "root"}, {"updated_at", "d"}})},
        {"a count that stays at the limit",
         {.session_id = "full", .turns_to_add = 5, .date = "d"},
         {true, k_max},
         entry("full", {{"turns", k_max}, {"updated_at", "d"}})},
        {"a new entry with both dates",
         {.session_id = "new", .parent_session_id = "named", .forked_from_turn_id = "t", .turns_to_add = 2, .date = "d"},
         {false, 2},
         Json{{"created_at", "d"}, {"first_prompt", ""}, {"forked_from_turn_id", "t"}, {"id", "new"},
              {"parent_session_id", "named"}, {"turns", 2}, {"updated_at", "d"}}},
        {"texts that are no UTF-8, the library's way",
         {.session_id = "bad\xff", .first_prompt = "a\xe4\xbd", .date = "d\xc0"},
         {false, 0},
         Json{{"created_at", "d\xef\xbf\xbd"}, {"first_prompt", "a\xef\xbf\xbd"}, {"forked_from_turn_id", ""},
              {"id", "bad\xef\xbf\xbd"}, {"parent_session_id", ""}, {"turns", 0}, {"updated_at", "d\xef\xbf\xbd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        SessionIndex plain = SessionIndex::read(to_pretty(index_of(sessions))).index;
        // The same entries plus one root member that the store does not own, which is enough to
        // have the index kept as a tree.
        SessionIndex tree = SessionIndex::read(to_pretty(index_of(sessions, {{"extra", true}}))).index;
        const UpdatedEntry from_plain = plain.update(c.update);
        const UpdatedEntry from_tree = tree.update(c.update);
        EXPECT_EQ(from_plain.existed, c.answer.existed);
        EXPECT_EQ(from_plain.turns, c.answer.turns);
        EXPECT_EQ(from_tree.existed, c.answer.existed);
        EXPECT_EQ(from_tree.turns, c.answer.turns);
        // The parent the entry has after the update, in both forms.
        EXPECT_EQ(from_plain.parent_session_id, c.entry["parent_session_id"]);
        EXPECT_EQ(from_tree.parent_session_id, c.entry["parent_session_id"]);
        // Compares the whole lists, so an update that touches a neighbouring entry in one form
        // shows up here.
        EXPECT_EQ(plain.sessions(), tree.sessions());
        const Json after = plain.sessions();
        const Json* found = nullptr;
        for (const Json& item : after) {
            // Searches by the stored id. For the bad UTF-8 case that is the replaced form, not the
            // id passed to update.
            if (item["id"] == c.entry["id"]) found = &item;
        }
        // Stops the test here if the entry is missing, since the next line reads through the
        // pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, c.entry);
        // Three entries stay three when the id was known and become four when it was new.
        EXPECT_EQ(after.size(), sessions.size() + (c.answer.existed ? 0 : 1));
        // What is printed is the library's print of the updated entries.
        EXPECT_EQ(plain.pretty(), to_pretty(index_of(after)));
        EXPECT_EQ(tree.pretty(), to_pretty(index_of(after, {{"extra", true}})));
    }
}

// set_sessions replaces the list and leaves the rest of the root alone. A new index therefore
// prints its schema, while one read from a text without a schema still has none afterwards.
TEST(SessionIndex, EntriesMadeAgainTakeThePlaceOfTheList) {
    // The second entry sets just its id. It must still print seven members, with empty texts and a
    // count of 0.
    const std::vector<SessionEntry> made = {
        {.created_at = "c", .first_prompt = "会话", .id = "r1", .turns = 2, .updated_at = "u"},
        {.id = "r2"},
    };
    const Json made_tree = Json::array({entry("r1", {{"first_prompt", "会话"}, {"turns", 2}}),
                                        Json{{"created_at", ""}, {"first_prompt", ""}, {"forked_from_turn_id", ""},
                                             {"id", "r2"}, {"parent_session_id", ""}, {"turns", 0}, {"updated_at", ""}}});
    SessionIndex empty;
    empty.set_sessions(made);
    EXPECT_EQ(empty.pretty(), to_pretty(index_of(made_tree)));
    // This text has no sessions, so the list is added beside the "note" that was read.
    SessionIndex::Read kept = SessionIndex::read(R"({"note": "x"})");
    kept.index.set_sessions(made);
    EXPECT_EQ(kept.index.pretty(), to_pretty(Json{{"note", "x"}, {"sessions", made_tree}}));
}

// The bytes of `sessions/index.json` and of the session list for a table of
// entries: Chinese text, escapes, control characters, text that is no UTF-8
// (each bad sequence becomes U+FFFD), counts at the limit, an index in
// another layout and one with members the store does not own. The expected
// texts were written by the store before its index code was replaced: a
// change to them is a change of the file format.

struct Update {
    std::string id;
    // Without a value a new entry gets an empty text here, and an existing one keeps its prompt. A
    // prompt that is given is taken where the entry has none yet.
    std::optional<std::string> first_prompt;
    std::optional<std::string> parent;
    std::optional<std::string> forked_from;
    uint64_t turns = 0;
};

// Every control character, DEL, quotes, backslashes and slashes.
std::string controls() {
    std::string text;
    for (int c = 1; c < 0x20; ++c) text.push_back(static_cast<char>(c));
    // The space after \x7f also ends the escape, which would take in any hex digits that followed
    // it directly.
    text += "\x7f \" \\ / end";
    return text;
}

// The order of the rows is part of the test, since the last four repeat earlier ids. Three of them
// find their entry, and the s- row adds a second one, so there are eight entries in the end. Its
// raw id is compared with the stored id, whose two cut bytes have become U+FFFD.
const std::vector<Update> k_odd_entries = {
    {"session-1", "会话列表打开测试,“引号”与《书名》", std::nullopt, std::nullopt, 1},
    {"session-2", "tab\there, line\nfeed, cr\r, quote \" and backslash \\", "session-1", "turn-1", 0},
    {"session-3", controls(), std::nullopt, std::nullopt, 2},
    {"session-4", "😀 \xe2\x80\xa8 \xe2\x80\xa9 é \xef\xbb\xbf nul:" + std::string(1, '\0') + ":", std::nullopt, std::nullopt, 1},
    // Not UTF-8: a stray byte, a cut sequence, an overlong form, a surrogate, a cut emoji.
    {"session-5", "a\xff" "b \xe4\xbd c \xc0\xaf d \xed\xa0\x80 e \xf0\x9f\x98", "p\xfe", "t\x80", 1},
    // Stored under its replaced form, which the next update's id never matches.
    {"s-\xe4\xbd", std::nullopt, std::nullopt, std::nullopt, 0},
    {"会话-7", std::nullopt, "会话-parent", std::nullopt, k_max},
    // Entries that exist: a first prompt only where there is none, a count
    // that stays at the limit.
    {"session-1", "not taken: the entry has one", std::nullopt, std::nullopt, 2},
    {"s-\xe4\xbd", "taken \x01 now", "a parent of a new entry", "and its turn", 3},
    {"会话-7", "", std::nullopt, std::nullopt, 5},
    {"session-3", std::nullopt, std::nullopt, std::nullopt, 0},
};

const std::string_view k_odd_entries_index =
    R"json({
  "schema": "kelo.sessions.index.v1",
  "sessions": [
    {
      "created_at": "",
      "first_prompt": "会话列表打开测试,“引号”与《书名》",
      "forked_from_turn_id": "",
      "id": "session-1",
      "parent_session_id": "",
      "turns": 3,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "tab\there, line\nfeed, cr\r, quote \" and backslash \\",
      "forked_from_turn_id": "turn-1",
      "id": "session-2",
      "parent_session_id": "session-1",
      "turns": 0,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)json"
    "\x7f"
    R"json( \" \\ / end",
      "forked_from_turn_id": "",
      "id": "session-3",
      "parent_session_id": "",
      "turns": 2,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "😀 )json"
    "\xe2\x80\xa8"
    R"json( )json"
    "\xe2\x80\xa9"
    R"json( é )json"
    "\xef\xbb\xbf"
    R"json( nul:\u0000:",
      "forked_from_turn_id": "",
      "id": "session-4",
      "parent_session_id": "",
      "turns": 1,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "a�b � c �� d ��� e �",
      "forked_from_turn_id": "t�",
      "id": "session-5",
      "parent_session_id": "p�",
      "turns": 1,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "",
      "forked_from_turn_id": "",
      "id": "s-�",
      "parent_session_id": "",
      "turns": 0,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "",
      "forked_from_turn_id": "",
      "id": "会话-7",
      "parent_session_id": "会话-parent",
      "turns": 18446744073709551615,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "taken \u0001 now",
      "forked_from_turn_id": "and its turn",
      "id": "s-�",
      "parent_session_id": "a parent of a new entry",
      "turns": 3,
      "updated_at": ""
    }
  ]
})json";

const std::string_view k_other_layout =
    R"({"sessions":[{"updated_at":"u","turns":2,"parent_session_id":"","id":"old","forked_from_turn_id":"",)"
    R"("first_prompt":"caf\u00e9 \/ \ud83d\ude00 \u0001\u001F","created_at":"c"}],)"
    R"( "schema" : "kelo.sessions.index.v1" })"
    "\n";

// The new entry is added at the end and names "old" as its parent. An update with 0 turns still
// creates it, with a count of 0.
const std::string_view k_other_layout_index =
    R"json({
  "schema": "kelo.sessions.index.v1",
  "sessions": [
    {
      "created_at": "c",
      "first_prompt": "café / 😀 \u0001\u001f",
      "forked_from_turn_id": "",
      "id": "old",
      "parent_session_id": "",
      "turns": 3,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "新的",
      "forked_from_turn_id": "t",
      "id": "new",
      "parent_session_id": "old",
      "turns": 0,
      "updated_at": ""
    }
  ]
})json";

// The root member "z-extra" nests numbers, a bool, a null and Chinese text, to show that foreign
// values survive a rewrite.
const std::string_view k_foreign_members = R"({
  "schema": "kelo.sessions.index.v1",
  "z-extra": {"kept": [1, 2.5, -3, true, null, "会话"]},
  "sessions": [
    {"id": "a", "turns": "x", "first_prompt": "", "created_at": "old", "note": "kept"},
    {"id": "b", "turns": 1.5, "first_prompt": 7},
    "not an entry",
    [1, {"id": "c"}],
    {"id": "d", "turns": 4, "first_prompt": "p", "created_at": "c", "updated_at": "u", "parent_session_id": "",
     "forked_from_turn_id": ""}
  ]
})";

// The entry "a" has an empty first prompt, which counts as none, so it takes the offered one; "d"
// has "p" and keeps it. The items that are no objects stay at their places, and the new entries
// for c and e follow after the last item.
const std::string_view k_foreign_members_index =
    R"json({
  "schema": "kelo.sessions.index.v1",
  "sessions": [
    {
      "created_at": "old",
      "first_prompt": "prompt of a",
      "id": "a",
      "note": "kept",
      "turns": 1,
      "updated_at": ""
    },
    {
      "first_prompt": "prompt of b",
      "id": "b",
      "turns": 1,
      "updated_at": ""
    },
    "not an entry",
    [
      1,
      {
        "id": "c"
      }
    ],
    {
      "created_at": "c",
      "first_prompt": "p",
      "forked_from_turn_id": "",
      "id": "d",
      "parent_session_id": "",
      "turns": 5,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "prompt of c",
      "forked_from_turn_id": "",
      "id": "c",
      "parent_session_id": "",
      "turns": 1,
      "updated_at": ""
    },
    {
      "created_at": "",
      "first_prompt": "prompt of e",
      "forked_from_turn_id": "",
      "id": "e",
      "parent_session_id": "",
      "turns": 1,
      "updated_at": ""
    }
  ],
  "z-extra": {
    "kept": [
      1,
      2.5,
      -3,
      true,
      null,
      "会话"
    ]
  }
})json";

// Each update adds one turn, so the expected counts are the old ones plus 1, or 1 for a new entry.
std::vector<Update> prompts_for(std::initializer_list<const char*> ids) {
    std::vector<Update> updates;
    for (const char* id : ids) updates.push_back({id, "prompt of " + std::string(id), std::nullopt, std::nullopt, 1});
    return updates;
}

// Drives a SessionStore with a table of updates and compares the file it leaves on disk, then the
// two forms of its list.
TEST(SessionIndexBytes, AreTheStoresOwnForATableOfIndexes) {
    struct Case {
        const char* desc;
        std::optional<std::string_view> index;
        std::vector<Update> updates;
        std::string_view expected;
    };
    // The expected text belongs to the index and the updates of its row together; a change to one
    // update changes the text it must match.
    const Case cases[] = {
        {"odd entries in a fresh folder", std::nullopt, k_odd_entries, k_odd_entries_index},
        {"an index in another layout", k_other_layout,
         {{"old", "later", std::nullopt, std::nullopt, 1}, {"new", "新的", "old", "t", 0}}, k_other_layout_index},
        {"members the store does not own", k_foreign_members, prompts_for({"a", "b", "c", "d", "e"}),
         k_foreign_members_index},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        const testing::DateWindow window;
        // The store is made after the temporary home and before the index is written. It must
        // therefore read the file when it is used, as nothing was there when it was constructed.
        // One store serves the whole case, so what it may keep between updates has to agree with
        // the file.
        SessionStore store;
        if (c.index) home.write(".kelo/sessions/index.json", *c.index);
        for (const Update& update : c.updates) {
            store.update_index(update.id, update.first_prompt, update.parent, update.forked_from, update.turns);
        }
        const std::string index = read_file(session_index_path()).value();
        // Blanking takes out the dates of this run, which differ each time, and leaves the rest of
        // the bytes to be compared exactly.
        EXPECT_EQ(window.blanked(index), c.expected);

        // The list is the index's sessions as the library prints them compact.
        std::string listed;
        // The active id is handed in with the call, and nothing in this test puts it in the index.
        // It appears in the list although no entry has that id.
        store.append_list(listed, "会话-active");
        // Uses the index with its real dates, so a list whose dates differ from those on disk
        // would fail.
        const std::string expected_list = R"({"active_session_id":"会话-active","schema":"kelo.sessions.index.v1","sessions":)" +
                                          to_compact(must(parse_json(index))["sessions"]) + "}";
        EXPECT_EQ(listed, expected_list);
        // The tree form must print to the same bytes as the text appended above.
        EXPECT_EQ(to_compact(store.list("会话-active")), expected_list);
    }
}

} // namespace
} // namespace kelo
