/*
 * Splits a command's words and redirection targets into possible paths, then tests each against
 * the hidden locations until one matches.
 */
#include "runtime_kernel/secret_words.h"

#include <set>
#include <string_view>

#include "platform/secret_locations.h"

namespace kelo {

namespace {

constexpr size_t k_candidate_limit = 1024;
constexpr std::string_view k_separators = "=:,@";

void add_candidates(std::string_view word, std::set<std::string>& candidates) {
    if (word.empty()) return;
    candidates.emplace(word);
    for (size_t at = 0; at < word.size(); ++at) {
        // "--key=~/.ssh/id" adds "~/.ssh/id", "/.ssh/id" and "/id" to the whole word. A slash at
        // position 0 would only repeat the word.
        if (k_separators.find(word[at]) != std::string_view::npos && at + 1 < word.size())
            candidates.emplace(word.substr(at + 1));
        else if (word[at] == '/' && at > 0)
            candidates.emplace(word.substr(at));
    }
}

} // namespace

bool names_secret_location(const ShellCommand& command, size_t first, const std::string& folder) {
    std::set<std::string> candidates;
    for (size_t index = first; index < command.words.size(); ++index) add_candidates(command.words[index], candidates);
    for (const Redirection& redirection : command.redirections) add_candidates(redirection.target, candidates);
    if (candidates.empty()) return false;
    // The set drops duplicates, so the limit counts distinct candidates.
    if (candidates.size() > k_candidate_limit) return true;

    const SecretPlaces places = secret_places();
    const LocationSet secrets(hidden_locations(places));
    for (const std::string& candidate : candidates) {
        std::string path = candidate;
        // substr(1) keeps the slash: with home /home/u, "~/.ssh" becomes "/home/u/.ssh".
        if (candidate.starts_with("~/") && places.home) path = *places.home + candidate.substr(1);
        if (secrets.holds(path, folder)) return true;
    }
    return false;
}

} // namespace kelo
