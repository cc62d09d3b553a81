#include "runtime_kernel/exec_policy.h"

#include "common/text.h"

namespace kelo {

int classify_command(std::string_view command) {
    // FIXME: the exec policy replaces this with its rules and the approved
    // prefixes; until then every command needs the user's consent.
    return is_blank(command) ? 1 : 2;
}

} // namespace kelo
