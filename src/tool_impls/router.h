// The built-in router: the file, open, memory, note, system and status tools
// that Kelo carries out itself, filed into the dispatch entry's table.
#pragma once

namespace kelo {

// Files the router's rows in catalogue order. A row whose carrier lives in
// another module and has not landed answers that the tool is not connected,
// unless a carrier is filed already (one filed later replaces it). Calling
// it again changes nothing.
void install_router_tools();

} // namespace kelo
