#include "runtime_kernel/program_rules.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <span>

#include "common/text.h"

namespace kelo {

namespace {

using Words = std::vector<std::string>;

constexpr std::string_view k_always_changing[] = {
    "tee",   "rm",     "mv",       "cp",       "dd",       "kill",     "wget",     "sudo",      "rmdir",
    "chmod", "chown",  "reboot",   "unlink",   "killall",  "shutdown", "diskutil", "truncate",  "launchctl",
};

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

template <size_t N>
bool is_one_of(std::string_view word, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

std::string_view first(const Words& arguments, size_t index = 0) {
    return index < arguments.size() ? std::string_view(arguments[index]) : std::string_view();
}

// "-abc": one or more short options, maybe with a value glued to the end.
bool is_short_cluster(std::string_view word) { return word.size() > 1 && word[0] == '-' && word[1] != '-'; }

bool is_long_option(std::string_view word) { return word.size() > 2 && word.starts_with("--"); }

// The name of "--name=value" or "--name".
std::string_view long_name(std::string_view word) {
    word.remove_prefix(2);
    return word.substr(0, word.find('='));
}

std::optional<std::string_view> inline_value(std::string_view word) {
    const size_t equals = word.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return word.substr(equals + 1);
}

// GNU getopt (and curl) accept any unambiguous start of a long option's
// name; an ambiguous one is refused, so treating it as the option is safe.
bool abbreviates(std::string_view name, std::string_view full) { return !name.empty() && full.starts_with(name); }

bool abbreviates_any(std::string_view name, std::span<const std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view full) { return abbreviates(name, full); });
}

bool abbreviates_any(std::string_view name, std::initializer_list<std::string_view> names) {
    return abbreviates_any(name, std::span<const std::string_view>(names.begin(), names.size()));
}

bool find_changes_state(const Words& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "-delete" || argument.starts_with("-exec") || argument.starts_with("-ok") ||
               argument.starts_with("-fprint") || argument == "-fls";
    });
}

// The sed script scan: addresses, then one command letter and what belongs
// to it, as GNU sed reads them.
class SedScan {
public:
    explicit SedScan(std::string_view script) : m_text(script) {}

    bool writes() {
        while (true) {
            skip_separators();
            if (done()) return false;
            if (!skip_address()) return true;
            skip_blanks();
            if (peek() == ',') {
                ++m_at;
                skip_blanks();
                if (!skip_address()) return true;
            }
            skip_blanks();
            while (peek() == '!') {
                ++m_at;
                skip_blanks();
            }
            if (done()) return true;
            const char command = m_text[m_at++];
            switch (command) {
            case '{': case '}': case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H':
            case 'n': case 'N': case 'p': case 'P': case 'x': case 'z': case 'F':
                break;
            case 'l': case 'q': case 'Q': case 'L':
                skip_blanks();
                skip_digits();
                break;
            case '#': case 'a': case 'i': case 'c': case 'r': case 'R':
                // Text, a comment or a file to read: the rest of the line.
                skip_line();
                break;
            case 'b': case 't': case 'T': case ':': case 'v':
                skip_label();
                break;
            case 's':
                if (!skip_delimited(2)) return true;
                if (substitute_flags_write()) return true;
                break;
            case 'y':
                if (!skip_delimited(2)) return true;
                break;
            default:
                // e, w, W, and anything this scan does not know.
                return true;
            }
        }
    }

private:
    bool done() const { return m_at >= m_text.size(); }
    char peek() const { return done() ? '\0' : m_text[m_at]; }
    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') ++m_at;
    }
    void skip_separators() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == ';') ++m_at;
    }
    void skip_digits() {
        while (peek() >= '0' && peek() <= '9') ++m_at;
    }
    void skip_line() {
        while (!done() && m_text[m_at] != '\n') ++m_at;
    }
    // Labels end at a blank or ';' for GNU sed; ending them early only
    // makes more of the script count as commands.
    void skip_label() {
        skip_blanks();
        while (!done() && std::string_view("\n; \t}").find(m_text[m_at]) == std::string_view::npos) ++m_at;
    }
    // Up to and past the next `delimiter` that no backslash escapes.
    bool skip_to(char delimiter) {
        while (!done()) {
            const char c = m_text[m_at++];
            if (c == '\\') {
                if (done()) return false;
                ++m_at;
            } else if (c == delimiter) {
                return true;
            }
        }
        return false;
    }
    // A delimiter character, then `parts` parts each ended by it.
    bool skip_delimited(int parts) {
        if (done()) return false;
        const char delimiter = m_text[m_at++];
        if (delimiter == '\n' || delimiter == '\\') return false;
        for (int part = 0; part < parts; ++part)
            if (!skip_to(delimiter)) return false;
        return true;
    }
    bool skip_address() {
        const char c = peek();
        if (c >= '0' && c <= '9') {
            skip_digits();
            if (peek() == '~') {
                ++m_at;
                skip_digits();
            }
            return true;
        }
        if (c == '+' || c == '~') {
            ++m_at;
            skip_digits();
            return true;
        }
        if (c == '$') {
            ++m_at;
            return true;
        }
        if (c == '/' || c == '\\') {
            ++m_at;
            const char delimiter = c == '/' ? '/' : (done() ? '\0' : m_text[m_at++]);
            if (delimiter == '\0' || !skip_to(delimiter)) return false;
            while (peek() == 'I' || peek() == 'M') ++m_at;
        }
        return true;
    }
    bool substitute_flags_write() {
        while (!done()) {
            const char c = m_text[m_at];
            if (c == ';' || c == '\n' || c == '}' || c == '#') return false;
            if (c == 'e' || c == 'w') return true;
            if (!(c == 'g' || c == 'p' || c == 'i' || c == 'I' || c == 'm' || c == 'M' || c == ' ' || c == '\t' ||
                  (c >= '0' && c <= '9')))
                return true;
            ++m_at;
        }
        return false;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

bool sed_changes_state(const Words& arguments) {
    std::vector<std::string_view> scripts;
    std::vector<std::string_view> operands;
    bool script_option = false;
    bool options_ended = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view word = arguments[index];
        const std::string_view next = first(arguments, index + 1);
        if (options_ended || word == "-" || !word.starts_with('-')) {
            operands.push_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (is_long_option(word)) {
            const std::string_view name = long_name(word);
            const std::optional<std::string_view> value = inline_value(word);
            if (name == "expression") {
                scripts.push_back(value ? *value : next);
                if (!value) ++index;
                script_option = true;
            } else if (name == "line-length") {
                if (!value) ++index;
            } else if (!is_one_of(name, {"quiet", "silent", "posix", "debug", "sandbox", "separate", "unbuffered",
                                         "null-data", "zero-terminated", "regexp-extended", "follow-symlinks",
                                         "help", "version", "binary"})) {
                // --in-place, --file (a script we cannot see), abbreviations.
                return true;
            }
        } else {
            for (size_t at = 1; at < word.size(); ++at) {
                const char letter = word[at];
                if (letter == 'e' || letter == 'l') {
                    const std::string_view rest = word.substr(at + 1);
                    if (rest.empty()) ++index;
                    if (letter == 'e') {
                        scripts.push_back(rest.empty() ? next : rest);
                        script_option = true;
                    }
                    break;
                }
                if (std::string_view("nsEruzb").find(letter) == std::string_view::npos) return true;
            }
        }
    }
    if (!script_option && !operands.empty()) scripts.push_back(operands.front());
    return std::any_of(scripts.begin(), scripts.end(), sed_script_writes);
}

// For each short cluster: true at a letter of `hits`; the letters of
// `with_value` take the rest of the word as their value.
bool cluster_has(std::string_view word, std::string_view hits, std::string_view with_value) {
    for (size_t at = 1; at < word.size(); ++at) {
        if (hits.find(word[at]) != std::string_view::npos) return true;
        if (with_value.find(word[at]) != std::string_view::npos) return false;
    }
    return false;
}

bool sort_changes_state(const Words& arguments) {
    for (const std::string& word : arguments) {
        if (word == "--") break;
        if (is_short_cluster(word) && cluster_has(word, "o", "kStTy")) return true;
        if (is_long_option(word) && abbreviates_any(long_name(word), {"output", "compress-program"})) return true;
    }
    return false;
}

// `uniq INPUT OUTPUT` writes OUTPUT.
bool uniq_changes_state(const Words& arguments) {
    size_t operands = 0;
    bool options_ended = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view word = arguments[index];
        if (options_ended || word == "-" || !word.starts_with('-')) {
            ++operands;
        } else if (word == "--") {
            options_ended = true;
        } else if (is_long_option(word)) {
            if (!inline_value(word) && abbreviates_any(long_name(word), {"skip-fields", "skip-chars", "check-chars"}))
                ++index;
        } else {
            for (size_t at = 1; at < word.size(); ++at) {
                if (word[at] == 'f' || word[at] == 's' || word[at] == 'w') {
                    if (at + 1 == word.size()) ++index;
                    break;
                }
            }
        }
    }
    return operands >= 2;
}

// `date -s`, and an operand that is no "+FORMAT": both set the clock.
bool date_changes_state(const Words& arguments) {
    bool options_ended = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view word = arguments[index];
        if (options_ended || word == "-" || !word.starts_with('-')) {
            if (!word.starts_with('+')) return true;
        } else if (word == "--") {
            options_ended = true;
        } else if (is_long_option(word)) {
            const std::string_view name = long_name(word);
            if (abbreviates(name, "set")) return true;
            if (!inline_value(word) && abbreviates_any(name, {"date", "file", "reference"})) ++index;
        } else {
            for (size_t at = 1; at < word.size(); ++at) {
                const char letter = word[at];
                if (letter == 's') return true;
                if (letter == 'd' || letter == 'f' || letter == 'r') {
                    if (at + 1 == word.size()) ++index;
                    break;
                }
                if (letter == 'I') break;
            }
        }
    }
    return false;
}

// `file -C` compiles a magic file into the current folder.
bool file_changes_state(const Words& arguments) {
    for (const std::string& word : arguments) {
        if (word == "--") break;
        if (is_short_cluster(word) && cluster_has(word, "C", "efFmP")) return true;
        if (is_long_option(word) && long_name(word).size() >= 2 && abbreviates(long_name(word), "compile")) return true;
    }
    return false;
}

// Listing only: options of `allowed_letters` / `allowed_long`, and operands
// (patterns) only next to a list option.
bool lists_only(const Words& arguments, std::string_view allowed_letters,
                std::initializer_list<std::string_view> allowed_long, std::string_view list_letters) {
    bool listing = false;
    bool operands = false;
    bool options_ended = false;
    for (const std::string& word : arguments) {
        if (options_ended || !word.starts_with('-') || word == "-") {
            operands = true;
        } else if (word == "--") {
            options_ended = true;
        } else if (is_long_option(word)) {
            const std::string_view name = long_name(word);
            if (!is_one_of(name, allowed_long)) return false;
            if (name == "list") listing = true;
        } else {
            for (size_t at = 1; at < word.size(); ++at) {
                const char letter = word[at];
                if (allowed_letters.find(letter) == std::string_view::npos) return false;
                if (list_letters.find(letter) != std::string_view::npos) listing = true;
                // `tag -n5`: the rest is the number of annotation lines.
                if (letter == 'n') {
                    const std::string_view rest = std::string_view(word).substr(at + 1);
                    if (rest.find_first_not_of("0123456789") != std::string_view::npos) return false;
                    break;
                }
            }
        }
    }
    return !operands || listing;
}

bool git_branch_lists(const Words& arguments) {
    return lists_only(arguments, "arvliq",
                      {"all", "remotes", "verbose", "list", "show-current", "merged", "no-merged", "contains",
                       "no-contains", "points-at", "sort", "format", "color", "no-color", "column", "no-column",
                       "abbrev", "no-abbrev", "ignore-case", "omit-empty", "quiet"},
                      "l");
}

bool git_tag_lists(const Words& arguments) {
    return lists_only(arguments, "lin",
                      {"list", "sort", "contains", "no-contains", "points-at", "merged", "no-merged", "format",
                       "column", "no-column", "color", "no-color", "ignore-case", "omit-empty"},
                      "ln");
}

bool git_changes_state(const Words& arguments) {
    size_t at = 0;
    // Options of git itself, before the subcommand.
    while (at < arguments.size() && arguments[at].starts_with('-')) {
        const std::string_view word = arguments[at];
        // Configuration and helper programs of our choosing can make any
        // subcommand run a command.
        if (word == "-c" || word.starts_with("--config-env") || word.starts_with("--exec-path")) return true;
        const bool takes_value = is_one_of(word, {"-C", "--git-dir", "--work-tree", "--namespace", "--super-prefix",
                                                  "--attr-source", "--list-cmds"});
        at += takes_value ? 2 : 1;
    }
    if (at >= arguments.size()) return false;
    const std::string_view subcommand = arguments[at];
    const Words rest(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end());
    if (subcommand == "branch") return !git_branch_lists(rest);
    if (subcommand == "tag") return !git_tag_lists(rest);
    if (subcommand == "remote") {
        return !std::all_of(rest.begin(), rest.end(),
                            [](const std::string& word) { return word == "-v" || word == "--verbose"; });
    }
    if (!is_one_of(subcommand, {"status", "log", "diff", "show", "blame", "rev-parse", "ls-files", "ls-tree", "grep",
                                "describe", "shortlog", "commit"}))
        return true;
    for (const std::string& word : rest) {
        if (word == "--") break;
        // The diff options that write their output to a file or run the
        // configured diff or conversion programs; an ambiguous start of
        // one git refuses, so it may ask too.
        if (is_long_option(word)) {
            const std::string_view name = long_name(word);
            if (abbreviates(name, "output") || (name.size() >= 3 && abbreviates(name, "ext-diff")) ||
                (name.size() >= 5 && abbreviates(name, "textconv")))
                return true;
        }
        // `grep -O` opens the matches with a program of the caller's choice.
        if (subcommand == "grep") {
            if (is_short_cluster(word) && word.find('O') != std::string::npos) return true;
            if (is_long_option(word) && long_name(word).size() >= 2 &&
                abbreviates(long_name(word), "open-files-in-pager"))
                return true;
        }
    }
    return false;
}

constexpr std::string_view k_curl_file_writers[] = {
    "output",  "remote-name", "remote-name-all", "dump-header", "cookie-jar", "trace", "trace-ascii",
    "stderr",  "libcurl",     "etag-save",       "hsts",        "alt-svc",    "config",
};

bool curl_writes_files(const Words& arguments) {
    for (const std::string& word : arguments) {
        if (is_short_cluster(word) && cluster_has(word, "oODcK", "")) return true;
        if (is_long_option(word) && abbreviates_any(long_name(word), k_curl_file_writers)) return true;
    }
    return false;
}

// What a plain fetch may say: how to fetch and what to show, nothing that
// sends, reads a file or writes one.
constexpr std::string_view k_curl_plain_letters = "sSLfiIkvgGN0146#qljZBRMVh";
constexpr std::string_view k_curl_plain_value_letters = "AeHmrwXuxUYyCz";
constexpr std::string_view k_curl_plain_long[] = {
    "silent", "show-error", "location", "fail", "fail-with-body", "include", "head", "insecure", "verbose",
    "globoff", "get", "no-buffer", "ipv4", "ipv6", "http1.0", "http1.1", "http2", "http2-prior-knowledge",
    "http3", "compressed", "raw", "path-as-is", "progress-bar", "no-progress-meter", "list-only",
    "tr-encoding", "no-keepalive", "tcp-nodelay", "ssl-reqd", "tlsv1.2", "tlsv1.3", "retry-connrefused",
    "retry-all-errors", "location-trusted", "disable", "manual", "help", "version",
};
constexpr std::string_view k_curl_plain_long_with_value[] = {
    "user-agent", "referer", "header", "max-time", "connect-timeout", "retry", "retry-delay",
    "retry-max-time", "max-redirs", "range", "write-out", "request", "user", "url", "limit-rate",
    "speed-limit", "speed-time", "keepalive-time", "time-cond", "proxy", "proxy-user", "resolve",
    "connect-to", "interface", "max-filesize", "expect100-timeout", "noproxy", "continue-at",
};

bool ascii_equals_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// HTTP or HTTPS, or no scheme (curl then guesses one from the host name).
bool is_plain_url(std::string_view word) {
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view scheme = word.substr(0, colon);
    const bool scheme_like = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                             std::all_of(scheme.begin(), scheme.end(), [](char c) {
                                 return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                             });
    if (!scheme_like) return true;
    if (word.substr(colon).starts_with("://")) return ascii_equals_lower(scheme, "http") || ascii_equals_lower(scheme, "https");
    // "host:port"; any other "name:" curl may take for a scheme.
    return colon + 1 < word.size() && std::isdigit(static_cast<unsigned char>(word[colon + 1]));
}

// The value of a plain option: a header or format that names no file,
// GET or HEAD as the method, an HTTP(S) address.
bool plain_value(std::string_view option, std::string_view value) {
    if (option == "H" || option == "header") return !value.starts_with('@');
    if (option == "w" || option == "write-out") return !value.starts_with('@') && !contains(value, "%output");
    if (option == "X" || option == "request") return value == "GET" || value == "HEAD";
    if (option == "url") return is_plain_url(value);
    return true;
}

bool curl_is_plain_fetch(const Words& arguments) {
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view word = arguments[index];
        const std::string_view next = first(arguments, index + 1);
        if (!word.starts_with('-')) {
            if (!is_plain_url(word)) return false;
        } else if (is_long_option(word)) {
            // curl takes a long option's value from the next word only.
            const std::string_view name = word.substr(2);
            if (is_one_of(name, k_curl_plain_long)) continue;
            if (!is_one_of(name, k_curl_plain_long_with_value) || index + 1 >= arguments.size()) return false;
            if (!plain_value(name, next)) return false;
            ++index;
        } else if (word.size() > 1 && word[1] != '-') {
            for (size_t at = 1; at < word.size(); ++at) {
                const char letter = word[at];
                if (k_curl_plain_letters.find(letter) != std::string_view::npos) continue;
                if (k_curl_plain_value_letters.find(letter) == std::string_view::npos) return false;
                const std::string_view rest = word.substr(at + 1);
                if (rest.empty() && index + 1 >= arguments.size()) return false;
                if (!plain_value(std::string_view(&word[at], 1), rest.empty() ? next : rest)) return false;
                if (rest.empty()) ++index;
                break;
            }
        } else {
            // "-", "--": nothing a fetch needs.
            return false;
        }
    }
    return true;
}

// npm (and pnpm) settings that name a program, a module to load or a file
// of settings that may name either, given as options: any start of one of
// them, since npm completes abbreviations.
constexpr std::string_view k_npm_program_settings[] = {
    "script-shell", "shell", "node-options", "userconfig", "globalconfig", "editor", "browser", "viewer", "git", "call",
};

bool npm_names_program(const Words& arguments) {
    for (const std::string& word : arguments) {
        // After "--" the words belong to the script.
        if (word == "--") break;
        if (is_short_cluster(word) && word.find('c') != std::string::npos) return true;
        if (is_long_option(word) && abbreviates_any(long_name(word), k_npm_program_settings)) return true;
    }
    return false;
}

// `cargo --config KEY=VALUE` may name a runner, a linker, a wrapper.
bool cargo_names_program(const Words& arguments) {
    for (const std::string& word : arguments) {
        if (word == "--") break;
        if (word == "--config" || word.starts_with("--config=")) return true;
    }
    return false;
}

// rg runs a preprocessor, a program for the host name, or decompressors.
bool rg_runs_programs(const Words& arguments) {
    for (const std::string& word : arguments) {
        if (word == "--") break;
        if (is_short_cluster(word) && cluster_has(word, "z", "ABCdEefgjMmrtT")) return true;
        if (is_long_option(word) && is_one_of(long_name(word), {"pre", "hostname-bin", "search-zip"})) return true;
    }
    return false;
}

} // namespace

bool sed_script_writes(std::string_view script) { return SedScan(script).writes(); }

bool program_changes_state(std::string_view program, const std::vector<std::string>& arguments) {
    if (std::find(std::begin(k_always_changing), std::end(k_always_changing), program) != std::end(k_always_changing))
        return true;
    const std::string_view head = first(arguments);
    if (program == "git") return git_changes_state(arguments);
    if (program == "npm") return head == "install" || head == "i" || npm_names_program(arguments);
    if (program == "pnpm") return head == "install" || npm_names_program(arguments);
    if (program == "pip" || program == "pip3") return head == "install";
    if (program == "cargo") return cargo_names_program(arguments);
    if (program == "brew") return head == "install" || head == "uninstall";
    if (program == "corepack") return head == "pnpm" && first(arguments, 1) == "install";
    if (program == "defaults") return head == "write";
    if (program == "curl") return curl_writes_files(arguments);
    if (program == "find") return find_changes_state(arguments);
    if (program == "sed") return sed_changes_state(arguments);
    if (program == "sort") return sort_changes_state(arguments);
    if (program == "uniq") return uniq_changes_state(arguments);
    if (program == "rg") return rg_runs_programs(arguments);
    if (program == "date") return date_changes_state(arguments);
    if (program == "file") return file_changes_state(arguments);
    return false;
}

bool program_reaches_out(std::string_view program, const std::vector<std::string>& arguments) {
    return program == "curl" && !curl_is_plain_fetch(arguments);
}

bool program_reads_operand_text(std::string_view program) {
    return program == "sed" || program == "uniq" || program == "curl";
}

} // namespace kelo
