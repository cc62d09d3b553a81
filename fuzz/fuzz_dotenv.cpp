// The `.env` reader. A found value is not empty, lies within one line of
// the file that starts with "NAME=", and is what env_or_dotenv answers
// while the environment has no value; a provider key found there makes that
// provider appear in the list.
#include <cstdlib>
#include <string>

#include "config/provider_env.h"
#include "config/providers.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/paths.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// Checks one `.env` text at three levels: the raw lookup by name, the choice between environment
// and file, and the provider list built from them. The names here are looked up in each input and
// are cleared from the process environment beforehand, since a value set there would hide the
// file's. The stored provider list is removed and the new `.env` written before anything is read.
constexpr std::string_view k_names[] = {"DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL", "DEEPSEEK_MODEL", "ARK_API_KEY",
                                        "DASHSCOPE_API_KEY", "A"};

bool some_line_holds(std::string_view content, std::string_view name, std::string_view value) {
    for (std::string_view line : fuzz::input_lines(content)) {
        const std::string_view trimmed = trim(line);
        // The "=" belongs to the match, so a line "AB=1" does not count for the name "A".
        if (!trimmed.starts_with(std::string(name) + "=")) continue;
        // Looser than the reader on purpose of comparison: the value may sit anywhere after the
        // "=", so "A= x" holds "x".
        if (trimmed.substr(name.size() + 1).find(value) != std::string_view::npos) return true;
    }
    return false;
}

// Once, before the first input.
void prepare() {
    for (std::string_view name : k_names) ::unsetenv(std::string(name).c_str());
    for (const char* name : {"ARK_BASE_URL", "ARK_MODEL", "DASHSCOPE_BASE_URL", "QWEN_MODEL"}) ::unsetenv(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initializer runs once per process, so later inputs skip the clearing.
    static const bool prepared = (prepare(), true);
    (void)prepared;
    const std::string input(fuzz::as_text(data, size));
    fuzz::data_folder();
    fuzz::remove_file(settings_file("apis.json"));
    fuzz::write_file(settings_file(".env"), input);

    const std::optional<std::string> read = read_dotenv();
    check(read.has_value() == is_valid_utf8(input), "the file reads exactly when it is UTF-8");
    if (read) check(*read == input, "the file reads as it is");

    for (std::string_view name : k_names) {
        // Looks in the raw input even when it is not UTF-8, while env_or_dotenv below must then
        // find nothing because the file does not read.
        const std::optional<std::string> value = find_dotenv_value(input, name);
        if (value) {
            check(!value->empty(), "a found value is not empty", name);
            check(value->find('\n') == std::string::npos, "a found value is one line", *value);
            check(some_line_holds(input, name, *value), "a found value is on a line of its name", *value);
        }
        check(resolve_env_or_dotenv(name, std::nullopt, input) == value, "without the environment the file decides");
        check(resolve_env_or_dotenv(name, " \t", input) == value, "a blank environment value counts as none");
        // Holds whether or not the file has a value for the name.
        check(resolve_env_or_dotenv(name, " x ", input) == "x", "a usable environment value wins, trimmed");
        check(env_or_dotenv(name) == (read ? value : std::nullopt), "env_or_dotenv reads the file", name);
    }

    bool listed = false;
    for (const Json& provider : load_providers(WithKeys::Yes)) {
        if (text_or(provider, "id") != "deepseek") continue;
        listed = true;
        // Comparing with an empty optional is false, so a listed provider also needs a key to be
        // found.
        check(text_or(provider, "api_key") == env_or_dotenv("DEEPSEEK_API_KEY"), "the provider has the file's key");
    }
    check(listed == env_or_dotenv("DEEPSEEK_API_KEY").has_value(), "a key in the file lists its provider");
    return 0;
}
