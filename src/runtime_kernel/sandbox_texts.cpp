/*
 * Holds the fixed wording that sandbox.cpp turns into profiles, file names and record entries. The
 * arrays stay private to this unit and are reached through spans, while each "{}" is filled by the
 * caller.
 */
#include "runtime_kernel/sandbox_texts.h"

namespace kelo::sandbox_texts {

namespace {

// "(deny default)" refuses whatever no later line allows, which is why the profile needs no rule
// to shut off the network.
constexpr std::string_view k_lines_before_network[] = {
    "(version 1)",          "(deny default)",      "(allow process*)",
    "(allow signal (target self))", "(allow sysctl-read)", "(allow mach-lookup)",
};

// Entries are relative to the home folder and must not begin with a slash, since joining an
// absolute path with std::filesystem would discard the home part. Locations of several platforms
// share the list.
constexpr std::string_view k_denied_locations[] = {
    ".ssh",
    ".gnupg",
    ".aws",
    ".azure",
    ".config",
    ".netrc",
    ".env",
    ".kelo/apis.json",
    ".openclaw",
    "Desktop/.env",
    "Documents/.env",
    "Downloads/.env",
    "Library/Keychains",
    "Library/Safari",
    "Library/Application Support/Google/Chrome",
    "Library/Application Support/Chromium",
    "Library/Application Support/BraveSoftware",
    "Library/Application Support/Microsoft Edge",
    "Library/Application Support/Arc",
    "Library/Application Support/Firefox",
    "Library/Application Support/Exodus",
    "Library/Application Support/Ledger Live",
    "Library/Application Support/Electrum",
    "AppData/Roaming/Microsoft/Credentials",
    "AppData/Roaming/Microsoft/Protect",
    "AppData/Local/Google/Chrome/User Data",
    "AppData/Local/Microsoft/Edge/User Data",
    "AppData/Roaming/Mozilla/Firefox",
    "AppData/Roaming/Exodus",
    "AppData/Roaming/Ledger Live",
    "AppData/Roaming/Electrum",
};

} // namespace

// A const at namespace scope is normally local to its unit; the extern declarations in the header
// make these visible elsewhere.
const std::span<const std::string_view> lines_before_network = k_lines_before_network;
const std::string_view read_line = "(allow file-read*)";
// The slot receives text already quoted by sbpl_quote, so it has no quotes of its own. subpath
// covers the location and everything beneath it.
const std::string_view deny_line = "(deny file-read* (subpath {}))";
const std::string_view write_line = "(allow file-write* {} (literal \"/dev/null\"))";
const std::string_view writable_item = "(subpath {})";
// The mode fills the first slot and the nanoseconds the second.
const std::string_view profile_name = "kelo-seatbelt-{}-{}.sb";
const std::span<const std::string_view> denied_locations = k_denied_locations;
const std::string_view platform_note = "linux-bubblewrap-confines-commands-run-without-a-card";
const std::string_view platform_note_unconfined = "linux-bubblewrap-unavailable-commands-ask-first";
const std::string_view confinement_scope = "run_shell and run_tests commands that run without a card";
const std::string_view confinement_writable =
    "the working folder (nothing when it is the home folder or above it) and a private /tmp";

} // namespace kelo::sandbox_texts
