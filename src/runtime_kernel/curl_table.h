// curl's table for the exec policy: a plain fetch (GET or HEAD over HTTP(S)
// to the pipe) and nothing else.
#pragma once

#include "runtime_kernel/option_grammar.h"

namespace kelo {

const ProgramGrammar& curl_table();

} // namespace kelo
