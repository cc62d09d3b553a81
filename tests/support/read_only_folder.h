// A folder that the program under test cannot write in: its mode becomes
// 0555, and when the test runs as root, whom modes do not bind, the program
// is started as the unprivileged user "nobody" (through setpriv) with the
// home handed to that user. Everything is given back when the object goes.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace kelo::testing {

class ReadOnlyFolder {
public:
    // `folder` is made when missing; `home` is the folder above it that the
    // program uses as HOME.
    ReadOnlyFolder(std::string home, std::string folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // What to put before the program's own command line.
    std::vector<std::string> launcher() const;

private:
    std::string m_home;
    std::string m_folder;
    bool m_as_nobody = false;
};

} // namespace kelo::testing
