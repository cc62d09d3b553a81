// The approved-prefix file reader: the file's texts when it is a JSON array
// of texts and nothing otherwise, never part of it; recording an entry
// keeps every entry read and writes them back in byte order.
#include <set>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "runtime_kernel/approved_prefixes.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// Builds a second, independent reading of the approved-prefix file and holds the loader to it. The
// fuzz input is written to the real path, loaded and compared with this set, then one fixed entry
// is recorded and both the reloaded set and the file's bytes are compared. Loading has to come
// before recording, which rewrites the file.
std::set<std::string> expected_entries(const std::string& content) {
    if (!is_valid_utf8(content)) return {};
    Result<Json> parsed = parse_json(content);
    if (!parsed || !parsed->is_array()) return {};
    std::set<std::string> entries;
    for (const Json& entry : *parsed) {
        // One entry of another kind discards the texts already gathered: ["ls", 3] gives the empty
        // set, not {"ls"}.
        if (!entry.is_string()) return {};
        entries.insert(entry.get<std::string>());
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::as_text(data, size));
    const std::string path = approved_prefixes_path();
    fuzz::write_file(path, input);

    const std::set<std::string> entries = load_approved_prefixes();
    check(entries == expected_entries(input), "the file reads as all of its texts or as none", input);
    // An empty text stays in the loaded set but must not count as approved.
    for (const std::string& entry : entries)
        check(has_approved_text(entry) == !entry.empty(), "every non-empty entry is approved", entry);

    const std::string added = "git status --fuzz";
    check(record_approved_text(added).ok(), "an entry can be recorded");
    // If the input already held this entry, the insert changes nothing, so recording a duplicate
    // must leave a single copy.
    std::set<std::string> after = entries;
    after.insert(added);
    check(load_approved_prefixes() == after, "recording keeps every entry read", input);
    Json array = Json::array();
    for (const std::string& entry : after) array.push_back(entry);
    Result<std::string> written = read_file(path);
    check(written && *written == to_pretty(array), "the file is the sorted array, pretty-printed");

    for (std::string_view line : fuzz::input_lines(input)) {
        const std::string prefix = command_prefix(line);
        check(prefix.empty() == canonical_command(line).empty(), "a command has a prefix when it has words", line);
    }
    return 0;
}
