// The bytes of `sessions/index.json` and of the session list for a table of
// entries: Chinese text, escapes, control characters, text that is no UTF-8
// (each bad sequence becomes U+FFFD), counts at the limit, an index in
// another layout and one with members the store does not own. The expected
// texts were written by the store before its index code was replaced: a
// change to them is a change of the file format.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "runtime/session.h"
#include "support/date_window.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// The expected index spells this number out as 18446744073709551615.
constexpr uint64_t k_max = std::numeric_limits<uint64_t>::max();

// One row is one call of update_session_index, with the fields in the order of its parameters. The
// tables fill rows by position, so swapping two fields here would still compile but pass, say, a
// parent as the forked turn. In a new entry a missing value ends up as an empty text.
struct Update {
    std::string id;
    std::optional<std::string> first_prompt;
    std::optional<std::string> parent;
    std::optional<std::string> forked_from;
    uint64_t turns = 0;
};

// Every control character, DEL, quotes, backslashes and slashes.
std::string controls() {
    std::string text;
    // Starts at 1, so NUL is not in this text. The row for session-4 has it, built with
    // std::string(1, '\0') because a plain literal would be taken as ending at its first NUL.
    for (int c = 1; c < 0x20; ++c) text.push_back(static_cast<char>(c));
    text += "\x7f \" \\ / end";
    return text;
}

// Rows run in order and later ones rely on entries made by earlier ones: eleven updates leave
// eight entries. session-1 ends with 1 + 2 = 3 turns, and 会话-7 is already at k_max when 5 more are
// added. In session-5 the literal is split after \xff because the b that follows is a hex digit
// and would be read as part of the escape.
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

// Members are in alphabetical order and no newline follows the last brace. Dates are empty because
// the test blanks them before it compares. The raw string is interrupted for DEL, U+2028, U+2029
// and U+FEFF, which are printed unescaped but are hard to see in an editor. In session-5 the cut
// \xe4\xbd gives one U+FFFD, \xc0\xaf two, \xed\xa0\x80 three and the cut \xf0\x9f\x98 one.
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

// The entry "old" goes from 2 to 3 turns and keeps its created_at and first prompt, so the offered
// text "later" is dropped. Its updated_at changes from "u" to the date of the update, which is
// then blanked.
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

// Mixes entries that have wrong or missing members with items that are no objects. The id "c"
// occurs inside a nested array, where it must not count as an entry.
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

// A count that is no whole number starts again from 0, so the "x" of a and the 1.5 of b both
// become 1, while d goes from 4 to 5. The 7 in b is no text and gives way to the offered prompt.
// Existing entries gain updated_at but not the other members they lack; c and e are new and have
// all seven.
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

// The prompt names its id, so a prompt stored in the wrong entry shows up in the comparison.
std::vector<Update> prompts_for(std::initializer_list<const char*> ids) {
    std::vector<Update> updates;
    for (const char* id : ids) updates.push_back({id, "prompt of " + std::string(id), std::nullopt, std::nullopt, 1});
    return updates;
}

TEST(SessionIndexBytes, AreTheStoresOwnForATableOfIndexes) {
    struct Case {
        const char* desc;
        // Without a value no index file is written first, and the updates start from nothing.
        std::optional<std::string_view> index;
        std::vector<Update> updates;
        std::string_view expected;
    };
    const Case cases[] = {
        {"odd entries in a fresh folder", std::nullopt, k_odd_entries, k_odd_entries_index},
        {"an index in another layout", k_other_layout,
         {{"old", "later", std::nullopt, std::nullopt, 1}, {"new", "新的", "old", "t", 0}}, k_other_layout_index},
        {"members the store does not own", k_foreign_members, prompts_for({"a", "b", "c", "d", "e"}),
         k_foreign_members_index},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Made anew for each case and before the index is written below it, so that no case sees
        // the entries of the one before.
        const testing::TempHome home;
        // Created before the updates whose dates it blanks later. Seeded texts such as "c" or
        // "old" in created_at come through unchanged.
        const testing::DateWindow window;
        if (c.index) home.write(".kelo/sessions/index.json", *c.index);
        for (const Update& update : c.updates) {
            update_session_index(update.id, update.first_prompt, update.parent, update.forked_from, update.turns);
        }
        const std::string index = read_file(session_index_path()).value();
        EXPECT_EQ(window.blanked(index), c.expected);

        // The list is the index's sessions as the library prints them compact.
        set_current_session_id("会话-active");
        std::string listed;
        append_session_list(listed);
        // Built from the index as read, before blanking, so the dates in the list must equal those
        // on disk.
        const std::string expected_list = R"({"active_session_id":"会话-active","schema":"kelo.sessions.index.v1","sessions":)" +
                                          to_compact(must(parse_json(index))["sessions"]) + "}";
        EXPECT_EQ(listed, expected_list);
        // The tree and the appended text are two ways to the same list and have to agree byte for
        // byte.
        EXPECT_EQ(to_compact(session_list()), expected_list);
    }
}

} // namespace
} // namespace kelo
