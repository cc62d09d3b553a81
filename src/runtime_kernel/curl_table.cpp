// What a plain fetch may say: how to fetch and what to show. Nothing that
// sends a body or a file, reads cookies, passwords or options from files,
// or writes a file (-o, -O, -D, -c, --trace, -w '%output{...}', ...); and
// silent from the first word on ("-s", "--silent", or a cluster of flags
// such as "-fsSL" that holds -s before any option with a value).
#include "runtime_kernel/curl_table.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "platform/curl_date.h"

namespace kelo {

namespace {

bool ascii_equals_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// Without "://" curl takes the scheme from the host's first name: these
// would be fetched over DICT, FTP, LDAP, IMAP, POP3 or SMTP, and a DICT or
// SMTP line says whatever the path says to any TCP service.
constexpr std::string_view k_guessed_schemes[] = {"dict.", "ftp.", "ldap.", "imap.", "pop3.", "smtp."};

bool starts_with_lower(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() && ascii_equals_lower(text.substr(0, lower.size()), lower);
}

// A URL without "://" that curl fetches over HTTP: its host (after any
// "user:password@") begins with none of the names curl guesses from.
bool guesses_http(std::string_view word) {
    std::string_view host = word.substr(0, word.find_first_of("/?#"));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    return std::none_of(std::begin(k_guessed_schemes), std::end(k_guessed_schemes),
                        [&](std::string_view prefix) { return starts_with_lower(host, prefix); });
}

// HTTP or HTTPS, or no scheme and a host curl fetches over HTTP.
bool is_plain_url(std::string_view word) {
    // curl expands "{a,b}" and "[1-9]" in a URL itself: written with them a
    // scheme may come to be any other ("{gopher://...,x}"), so they may
    // stand only after it, or after the first '/' of a URL without one.
    const size_t scheme_end = word.find("://");
    const size_t glob = word.find_first_of("{[");
    if (glob != std::string_view::npos && glob < (scheme_end != std::string_view::npos ? scheme_end + 3 : word.find('/')))
        return false;
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos) return guesses_http(word);
    const std::string_view scheme = word.substr(0, colon);
    const bool scheme_like = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                             std::all_of(scheme.begin(), scheme.end(), [](char c) {
                                 return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                             });
    if (scheme_like && word.substr(colon).starts_with("://"))
        return ascii_equals_lower(scheme, "http") || ascii_equals_lower(scheme, "https");
    if (!guesses_http(word)) return false;
    if (!scheme_like) return true;
    // "host:port"; any other "name:" curl may take for a scheme.
    return colon + 1 < word.size() && std::isdigit(static_cast<unsigned char>(word[colon + 1]));
}

bool header_is_given(std::string_view value) { return !value.starts_with('@'); }
bool format_writes_nothing(std::string_view value) { return !value.starts_with('@') && !contains(value, "%output"); }
bool fetches(std::string_view method) { return method == "GET" || method == "HEAD"; }

constexpr Option k_curl_options[] = {
    flag('s', "silent"), flag('S', "show-error"), flag('L', "location"), flag('f', "fail"), flag("fail-with-body"),
    flag('i', "include"), flag('I', "head"), flag('k', "insecure"), flag('v', "verbose"), flag('g', "globoff"),
    flag('G', "get"), flag('N', "no-buffer"), flag('0', "http1.0"), flag('1', "tlsv1"), flag('4', "ipv4"),
    flag('6', "ipv6"), flag('#', "progress-bar"), flag('q', "disable"), flag('l', "list-only"),
    flag('j', "junk-session-cookies"), flag('Z', "parallel"), flag('B', "use-ascii"), flag('R', "remote-time"),
    flag('M', "manual"), flag('V', "version"), flag('h', "help"), flag("http1.1"), flag("http2"),
    flag("http2-prior-knowledge"), flag("http3"), flag("compressed"), flag("raw"), flag("path-as-is"),
    flag("no-progress-meter"), flag("tr-encoding"), flag("no-keepalive"), flag("tcp-nodelay"), flag("ssl-reqd"),
    flag("tlsv1.2"), flag("tlsv1.3"), flag("retry-connrefused"), flag("retry-all-errors"),
    flag("location-trusted"),
    valued('A', "user-agent"), valued('e', "referer"), valued('H', "header", header_is_given),
    valued('m', "max-time"), valued('r', "range"), valued('w', "write-out", format_writes_nothing),
    valued('X', "request", fetches), valued('u', "user"), valued('x', "proxy"), valued('U', "proxy-user"),
    valued('Y', "speed-limit"), valued('y', "speed-time"), valued('C', "continue-at"),
    // Anything but a date names a file whose time curl reads.
    valued('z', "time-cond", curl_reads_as_date),
    valued("connect-timeout"), valued("retry"), valued("retry-delay"), valued("retry-max-time"),
    valued("max-redirs"), valued("url", is_plain_url), valued("limit-rate"), valued("keepalive-time"),
    valued("resolve"), valued("connect-to"), valued("interface"), valued("max-filesize"),
    valued("expect100-timeout"), valued("noproxy"),
};

bool is_silent_first(std::string_view word) {
    if (word == "--silent") return true;
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    for (char letter : word.substr(1)) {
        if (letter == 's') return true;
        const auto option = std::find_if(std::begin(k_curl_options), std::end(k_curl_options),
                                         [&](const Option& known) { return known.letter == letter; });
        // The rest of the word is that option's value.
        if (option == std::end(k_curl_options) || option->takes != Takes::Nothing) return false;
    }
    return false;
}

constexpr ProgramGrammar k_curl{
    .name = "curl",
    .syntax = Syntax::Curl,
    .patterns = Patterns::Never,
    .level = {.options = k_curl_options, .operand_ok = is_plain_url},
    .first_word_ok = is_silent_first,
};

} // namespace

const ProgramGrammar& curl_table() { return k_curl; }

} // namespace kelo
