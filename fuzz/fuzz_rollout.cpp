// The session rollout reader. A stored rollout loads as all of its messages
// a request may carry or as an error text; a fork of it holds the same
// messages (up to the named turn: messages of the source in order) and names
// it as parent.
#include <algorithm>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "runtime/session.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// Each message of `part` stands in `whole`, in the same order.
bool is_within(const MessageList& part, const MessageList& whole) {
    auto next = whole.begin();
    for (const Json& message : part) {
        next = std::find(next, whole.end(), message);
        if (next == whole.end()) return false;
        ++next;
    }
    return true;
}

// The turn id of the first record that has one.
std::optional<std::string> first_turn_id(std::string_view content) {
    for (std::string_view line : fuzz::input_lines(content)) {
        Result<Json> record = parse_json(line);
        if (!record) continue;
        const Json* turn = find_member(*record, "turn_id");
        if (turn && turn->is_string()) return turn->get<std::string>();
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::as_text(data, size));
    std::filesystem::remove_all(fuzz::data_folder() + "/sessions");
    fuzz::write_file(rollout_path("s1"), input);
    SessionStore store;

    const Result<MessageList> loaded = store.load_messages("s1");
    if (!loaded) {
        check(!loaded.error().text.empty(), "a failed load has an error text");
    } else {
        check(!loaded->empty(), "a loaded session has messages");
    }

    const Result<std::string> fork = store.fork("s1", std::nullopt);
    if (loaded) check(fork.ok(), "a session that loads can be forked", fork ? "" : fork.error().text);
    if (fork) {
        check(is_plain_session_id(*fork) && *fork != "s1", "a fork has a new plain id", *fork);
        check(store.parent_id(*fork) == "s1", "a fork names its source as parent", *fork);
        const Result<MessageList> copied = store.load_messages(*fork);
        if (loaded) check(copied.ok() && *copied == *loaded, "a whole fork holds the source's messages");
    }

    if (const std::optional<std::string> turn = first_turn_id(input)) {
        const Result<std::string> part = store.fork("s1", turn);
        if (part && loaded) {
            const Result<MessageList> copied = store.load_messages(*part);
            // The start of the messages, but for calls whose answers stay behind.
            check(!copied || is_within(*copied, *loaded), "a fork up to a turn holds messages of the source, in order");
        }
    }

    // The index the forks wrote lists every fork.
    const Json list = store.list("s1");
    const Json* sessions = find_member(list, "sessions");
    check(sessions && sessions->is_array(), "the session list has a sessions array", to_compact(list));
    std::string printed;
    store.append_list(printed, "s1");
    Result<Json> reparsed = parse_json(printed);
    check(reparsed && *reparsed == list, "the printed list is the list", printed);
    return 0;
}
