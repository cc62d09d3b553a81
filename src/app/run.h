// The program's entry: picks the headless server or the window application.
#pragma once

namespace kelo {

int run(int argc, char** argv);

} // namespace kelo
