#include "support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kelo::fuzz {

const std::string& private_home() {
    // Never destroyed: the folder is removed at exit, after the last input.
    static const std::string* home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelo-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("a private HOME can be made", pattern);
        ::setenv("HOME", pattern.c_str(), 1);
        ::setenv("TMPDIR", pattern.c_str(), 1);
        // No provider: nothing may reach the network.
        for (const char* name : {"DEEPSEEK_API_KEY", "DASHSCOPE_API_KEY", "ARK_API_KEY", "OPENAI_API_KEY",
                                 "KELO_AGENT_MOCK_SCRIPT", "http_proxy", "https_proxy"})
            ::unsetenv(name);
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(private_home(), ignored);
        });
        return made;
    }();
    return *home;
}

std::string data_folder() {
    std::string folder = private_home() + "/.kelo";
    std::filesystem::create_directories(folder);
    return folder;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("the input file can be written", path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail("the input file can be written", path);
        done += static_cast<size_t>(n);
    }
    // A fresh modification time each write: the session store keeps a copy
    // of the index while the file's identity stays, and two inputs of one
    // size written within one clock tick would otherwise look the same.
    static int64_t stamp = 1'000'000'000'000'000'000;
    ++stamp;
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = stamp / 1'000'000'000, .tv_nsec = stamp % 1'000'000'000}};
    ::futimens(fd, times);
    ::close(fd);
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void fail(std::string_view property, std::string_view detail) {
    std::fprintf(stderr, "\n*** property failed: %.*s\n", static_cast<int>(property.size()), property.data());
    if (!detail.empty()) std::fprintf(stderr, "*** detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

} // namespace kelo::fuzz

namespace kelo::fuzz {

std::vector<std::string_view> input_lines(std::string_view input) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        const size_t next = end == std::string_view::npos ? input.size() : end + 1;
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        if (end < input.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

} // namespace kelo::fuzz

// Every target runs in the private HOME from its first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kelo::fuzz::private_home();
    return 0;
}
