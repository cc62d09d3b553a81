#include "support/planted_secrets.h"

#include <stdexcept>

#include "common/files.h"

namespace kelo::testing {

namespace {

struct Plant {
    std::string_view relative;
    // "{}" is where the file's own text goes, "{key}" the provider key.
    std::string_view content;
};

constexpr Plant k_plants[] = {
    {".kelo/apis.json",
     R"({"providers":[{"api_key":"{key}","enabled":false,"id":"planted-key"},)"
     R"({"api_key":"{}","enabled":false,"id":"planted"}]})"},
    {".kelo/.env", "DEEPSEEK_API_KEY={key}\nMY_SERVICE_TOKEN={}\n"},
    {".kelo/agent.json", R"({"cmd":"agent --token {}","mode":"builtin"})"},
    {".kelo/mcp.json", R"({"servers":[{"command":"true","env":{"GITHUB_TOKEN":"{}"},"name":"gh","trust":"deny"}]})"},
    {".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n{}\n-----END OPENSSH PRIVATE KEY-----\n"},
    {".gnupg/private-keys-v1.d/key.key", "(private-key {})\n"},
    {".aws/credentials", "[default]\naws_secret_access_key = {}\n"},
    {".azure/msal_token_cache.json", R"({"AccessToken":"{}"})"},
    {".config/gh/hosts.yml", "github.com:\n  oauth_token: {}\n"},
    {".netrc", "machine example.com login u password {}\n"},
    {".env", "DATABASE_URL=postgres://u:{}@db/x\n"},
    {".openclaw/credentials.json", R"({"token":"{}"})"},
    {"Desktop/.env", "SENTRY_DSN=https://{}@sentry.example/1\n"},
    {"Documents/.env", "GH_PAT={}\n"},
    {"Downloads/.env", "MYSQL_PWD={}\n"},
    {"run/user/keyring/control", "{}"},
    {"cookies/Xauthority", "{}"},
};

} // namespace

PlantedSecrets::PlantedSecrets(const TempHome& home, std::string provider_key)
    : m_provider_key(std::move(provider_key)),
      m_runtime("XDG_RUNTIME_DIR", home.path() + "/run/user"),
      m_x_authority("XAUTHORITY", home.path() + "/cookies/Xauthority") {
    int number = 0;
    for (const Plant& plant : k_plants) {
        const std::string text = "planted-secret-" + std::to_string(++number) + "-" + std::string(plant.relative);
        std::string content(plant.content);
        content.replace(content.find("{}"), 2, text);
        if (const size_t key = content.find("{key}"); key != std::string::npos) content.replace(key, 5, m_provider_key);
        m_secrets.push_back({home.write(plant.relative, content), text});
    }
}

std::optional<std::string> PlantedSecrets::found_in(std::string_view text) const {
    if (!m_provider_key.empty() && text.find(m_provider_key) != std::string_view::npos) return m_provider_key;
    for (const Secret& secret : m_secrets)
        if (text.find(secret.text) != std::string_view::npos) return secret.text;
    return std::nullopt;
}

} // namespace kelo::testing
