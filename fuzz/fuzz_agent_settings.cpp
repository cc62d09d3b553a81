// The agent settings loader over a stored agent.json: the file's texts or
// the defaults member by member, never anything else; what save_agent
// writes reads back exactly.
#include <string>

#include "config/agent_settings.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/paths.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::as_text(data, size));
    fuzz::data_folder();
    fuzz::write_file(settings_file("agent.json"), input);

    const AgentSettings settings = load_agent_settings();
    Result<Json> parsed = is_valid_utf8(input) ? parse_json(input) : Result<Json>(make_error(""));
    const Json file = parsed ? *parsed : Json();
    const Json* mode = find_member(file, "mode");
    const Json* cmd = find_member(file, "cmd");
    check(settings.mode == (mode && mode->is_string() ? mode->get<std::string>() : "deepseek"),
          "the mode is the file's text or the default", settings.mode);
    check(settings.cmd == (cmd && cmd->is_string() ? cmd->get<std::string>() : ""),
          "the command is the file's text or empty", settings.cmd);
    check(get_agent() == Json{{"cmd", settings.cmd}, {"mode", settings.mode}}, "get_agent answers the settings");
    if (!uses_external_agent(settings)) check(settings.mode != "external" || is_blank(settings.cmd),
                                              "an external mode with a command uses the outside agent");

    // Saving what was read and reading again changes nothing.
    check(save_agent(settings.mode, settings.cmd).ok(), "the settings can be saved");
    const AgentSettings again = load_agent_settings();
    check(again.mode == settings.mode && again.cmd == settings.cmd, "saved settings read back the same");
    return 0;
}
