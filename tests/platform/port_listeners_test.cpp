/*
 * Checks the search for processes that listen on a port, which joins two sources: socket tables
 * give the inodes of listening sockets, and the fd links of each process tell who holds such an
 * inode. The table parser is tested on plain text, the join and the environment lookup on a
 * made-up proc tree that each test fills before it asks. The last test opens a real socket and
 * looks for it in /proc.
 */
#include "platform/port_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

constexpr char k_header[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Only the local address, the state and the inode vary; the inode is the tenth field when the row
// is split on blanks. The port is hexadecimal: 22CF is 8911, as 0x22 * 256 + 0xCF = 8704 + 207.
std::string tcp_row(std::string_view local, std::string_view state, std::string_view inode) {
    return "   0: " + std::string(local) + " 00000000:0000 " + std::string(state) +
           " 00000000:00000000 00:00000000 00000000     0        0 " + std::string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(ListeningInodesTest, OnlyListenRowsOnThePortCount) {
    const std::string table = std::string(k_header) +
                              tcp_row("0100007F:22CF", "0A", "111") +   // 127.0.0.1:8911 listening
                              tcp_row("0200007F:22cf", "0A", "112") +   // lower-case hex
                              tcp_row("0100007F:22CF", "01", "113") +   // an established connection
                              tcp_row("0100007F:22D0", "0A", "114") +   // port 8912
                              tcp_row("0100007F:22CF", "0A", "0") +     // no inode
                              tcp_row("00000000000000000000000001000000:22CF", "0A", "115") +  // [::1]
                              "   1: torn line\n";
    EXPECT_EQ(listening_inodes(table, 8911), (std::vector<uint64_t>{111, 112, 115}));
    EXPECT_TRUE(listening_inodes(k_header, 8911).empty());
}

// A /proc of our own: socket tables and processes with fd links and environments.
class FakeProc : public ::testing::Test {
protected:
    void TearDown() override { testing::remove_tree(m_root); }

    void table(std::string_view name, const std::string& rows) {
        // The header goes in front, as in a real table, so rows holds data rows only. An assertion
        // that fails in this helper leaves the helper, not the test that called it.
        ASSERT_TRUE(write_file_atomic(join_path(m_root, "net/" + std::string(name)), k_header + rows,
                                      {.create_parents_mode = 0755}));
    }
    // The fd links are named 0, 1, 2 in the order given. The environment may hold NUL bytes, which
    // the view carries along with its length.
    void process(int pid, const std::vector<std::string>& links, std::string_view environment) {
        const std::string folder = join_path(m_root, std::to_string(pid));
        ASSERT_TRUE(create_directories(folder + "/fd"));
        for (size_t index = 0; index < links.size(); ++index) {
            // A target such as socket:[500] names no file. A symlink may dangle, so the reader has
            // to take the link's text and not follow it.
            ASSERT_EQ(::symlink(links[index].c_str(), (folder + "/fd/" + std::to_string(index)).c_str()), 0);
        }
        ASSERT_TRUE(write_file_atomic(folder + "/environ", environment));
    }

    std::string m_root = testing::make_temp_dir("proc");
};

TEST_F(FakeProc, ListenersAreFoundThroughTheirSocketLinksOverBothTables) {
    table("tcp", tcp_row("0100007F:22CF", "0A", "500") + tcp_row("0100007F:22CF", "01", "501"));
    table("tcp6", tcp_row("00000000000000000000000001000000:22CF", "0A", "600"));
    process(40, {"/dev/null", "socket:[500]"}, "");
    process(7, {"socket:[600]"}, "");
    // 5000 begins with the wanted 500, and the pipe has the very same number: both the kind and
    // the whole number must match.
    process(41, {"socket:[501]", "socket:[5000]", "pipe:[500]"}, "");  // a connection, another socket, a pipe
    process(42, {}, "");
    // Folders whose names are not numbers stand beside the processes and must not be taken for
    // pids.
    ASSERT_TRUE(create_directories(join_path(m_root, "self/fd")));
    ASSERT_TRUE(create_directories(join_path(m_root, "sys")));
    // The pids come in ascending order, although 40 was made before 7.
    EXPECT_EQ(port_listeners(m_root, 8911), (std::vector<pid_t>{7, 40}));
    EXPECT_TRUE(port_listeners(m_root, 8912).empty());
}

TEST_F(FakeProc, MissingTablesMeanNoListeners) {
    // This process holds a socket link, so the empty result comes from the missing tables alone.
    process(40, {"socket:[500]"}, "");
    EXPECT_TRUE(port_listeners(m_root, 8911).empty());
    EXPECT_TRUE(port_listeners(m_root + "/absent", 8911).empty());
}

TEST_F(FakeProc, EnvironmentIsMatchedByWholeName) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes between the entries; a plain C string would end at the
    // first one.
    process(50, {}, "PATH=/bin\0KELO_ENGINE_RUNTIME_DIR=/opt/engine\0"s);
    process(51, {}, "PATH=/bin\0KELO_ENGINE_RUNTIME_DIR=\0"s);
    process(52, {}, "KELO_ENGINE_RUNTIME_DIRECTORY=/x\0XKELO_ENGINE_RUNTIME_DIR=/x\0"s);
    EXPECT_TRUE(process_environment_has(m_root, 50, "KELO_ENGINE_RUNTIME_DIR"));
    EXPECT_TRUE(process_environment_has(m_root, 51, "KELO_ENGINE_RUNTIME_DIR"));
    EXPECT_FALSE(process_environment_has(m_root, 52, "KELO_ENGINE_RUNTIME_DIR"));
    // Process 53 was never made: an environment that cannot be read counts as not having the name.
    EXPECT_FALSE(process_environment_has(m_root, 53, "KELO_ENGINE_RUNTIME_DIR"));
}

TEST(PortListenersTest, TheRealProcFindsOurOwnListener) {
    // A socket of this process listening on a free port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // The port was left at zero, so the kernel picked one at bind, and getsockname is what tells
    // which.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);
    EXPECT_EQ(port_listeners("/proc", port), (std::vector<pid_t>{::getpid()}));
    ::close(fd);
    EXPECT_TRUE(port_listeners("/proc", port).empty());
}

} // namespace
} // namespace kelo
