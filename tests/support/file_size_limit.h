// Makes writes past a size fail with EFBIG ("File too large") for one scope,
// also for root: the way to make a write fail once its file has opened, where
// permissions cannot (CI runs as root). SIGXFSZ is ignored meanwhile, so the
// write returns the error instead of ending the test process.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace kelo::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    struct sigaction m_saved_action {};
};

} // namespace kelo::testing
