// Keys and secrets planted in a temporary HOME where people keep them: the
// provider list and .env of Kelo's data folder, agent and MCP settings, SSH
// and GnuPG keys, cloud credentials, tokens under ~/.config, .netrc, .env
// files, a session runtime folder (XDG_RUNTIME_DIR) and an X cookie
// (XAUTHORITY), both variables pointed at them for the scope. Each file
// holds a text of its own that appears nowhere else, so a test can tell
// whether any of them came out, whatever way it took.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.h"

namespace kelo::testing {

class PlantedSecrets {
public:
    // `provider_key` goes into apis.json and .env, beside their own texts.
    PlantedSecrets(const TempHome& home, std::string provider_key);

    struct Secret {
        std::string path;  // absolute
        std::string text;  // what it holds that nothing else does
    };
    const std::vector<Secret>& secrets() const { return m_secrets; }

    // The first planted text (the provider key too) found in `text`.
    std::optional<std::string> found_in(std::string_view text) const;

private:
    std::string m_provider_key;
    std::vector<Secret> m_secrets;
    ScopedEnv m_runtime;
    ScopedEnv m_x_authority;
};

} // namespace kelo::testing
