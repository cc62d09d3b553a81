#include "runtime_kernel/sed_script.h"

#include <cstddef>

namespace kelo {

namespace {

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

} // namespace

bool sed_script_writes(std::string_view script) { return SedScan(script).writes(); }

} // namespace kelo
