#include "support/file_size_limit.h"

#include <gtest/gtest.h>

namespace kelo::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &m_saved_action), 0);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_saved), 0);
    // Only the soft limit moves, so the saved one can be put back.
    const rlimit lowered{bytes, m_saved.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::sigaction(SIGXFSZ, &m_saved_action, nullptr);
}

} // namespace kelo::testing
