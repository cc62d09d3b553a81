// Where secrets are found, on real folders: the lists a confined command
// and Kelo's readers go by, links followed in both directions, whole names
// only, and a process's environment reached by any of its names.
#include "platform/secret_locations.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kelo {
namespace {

TEST(SecretLocations, TheListsOfAConfinedCommandAndOfTheReaders) {
    const SecretPlaces places{.home = "/home/u",
                              .data_folders = {"/home/u/.kelo"},
                              .runtime_folder = "/run/user/1000",
                              .x_authority = "/run/user/1000/gdm/Xauthority"};
    const std::vector<std::string> under_home = {
        "/home/u/.ssh",          "/home/u/.gnupg",          "/home/u/.aws",           "/home/u/.azure",
        "/home/u/.config",       "/home/u/.netrc",          "/home/u/.env",           "/home/u/.openclaw",
        "/home/u/Desktop/.env",  "/home/u/Documents/.env",  "/home/u/Downloads/.env", "/home/u/.Xauthority",
        "/run/user/1000/gdm/Xauthority", "/run/user/1000",
    };
    std::vector<std::string> hidden = under_home;
    hidden.push_back("/home/u/.kelo");
    EXPECT_EQ(hidden_locations(places), hidden);
    std::vector<std::string> unreadable = under_home;
    for (const char* name : {"apis.json", ".env", "agent.json", "mcp.json"}) unreadable.push_back("/home/u/.kelo/" + std::string(name));
    EXPECT_EQ(unreadable_locations(places), unreadable);

    // No home: only what does not hang on it.
    EXPECT_EQ(hidden_locations({.data_folders = {"/.kelo", "/.kelo"}}), (std::vector<std::string>{"/.kelo"}));
}

TEST(SecretLocations, WholeNamesOnly) {
    struct Case {
        const char* path;
        const char* location;
        bool within;
    };
    const Case cases[] = {
        {"/home/u/.ssh", "/home/u/.ssh", true},        {"/home/u/.ssh/id", "/home/u/.ssh", true},
        {"/home/u/.sshx", "/home/u/.ssh", false},      {"/home/u", "/home/u/.ssh", false},
        {"/anything", "/", true},                      {"/home/u/.ssh", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.location);
        EXPECT_EQ(lies_within(c.path, c.location), c.within);
    }
}

TEST(SecretLocations, LinksAreFollowedOnBothSides) {
    const testing::TempFolder folder("secret-places");
    const std::string real_keys = folder.make_dir("dotfiles/ssh");
    folder.write("dotfiles/ssh/id", "key");
    folder.make_dir("home");
    folder.link("home/.ssh", real_keys);
    folder.make_dir("work");
    folder.link("work/keys", folder.at("home/.ssh"));
    folder.link("work/up", folder.at("home"));
    folder.write("work/notes.txt", "notes");

    const LocationSet set({folder.at("home/.ssh")});
    EXPECT_TRUE(set.holds(folder.at("home/.ssh/id")));
    EXPECT_TRUE(set.holds(real_keys + "/id")) << "the place a location's link leads to";
    EXPECT_TRUE(set.holds(folder.at("work/keys/id"))) << "a link into it";
    EXPECT_TRUE(set.holds("keys/id", folder.at("work"))) << "relative, against the folder";
    EXPECT_TRUE(set.holds("up/.ssh/missing", folder.at("work"))) << "a name that does not exist yet";
    EXPECT_TRUE(set.holds(folder.at("work/../home/.ssh")));
    EXPECT_FALSE(set.holds(folder.at("work/notes.txt")));
    EXPECT_FALSE(set.holds(folder.at("home")));
}

TEST(SecretLocations, AProcessEnvironmentByAnyOfItsNames) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    for (const std::string& path : std::vector<std::string>{"/proc/self/environ", own + "/environ", "/proc/1/environ",
                                    own + "/task/" + std::to_string(::gettid()) + "/environ",
                                    "/proc/thread-self/environ"})
        EXPECT_TRUE(is_process_environment(path)) << path;
    const testing::TempFolder folder("environ");
    const std::string plain = folder.write("environ", "A=1");
    folder.link("link", "/proc/self/environ");
    EXPECT_FALSE(is_process_environment(plain));
    EXPECT_TRUE(is_process_environment(folder.at("link")));
    EXPECT_FALSE(is_process_environment("/proc/self/status"));
}

} // namespace
} // namespace kelo
