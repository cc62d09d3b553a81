#include "platform/leftover_temp_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "support/gone_process.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

std::string temp_name(std::string_view name, pid_t pid) {
    return std::string(name) + ".tmp-1766000000123456789-" + std::to_string(pid);
}

TEST(LeftoverTempFiles, OnlyTheFilesOfGoneWritersGo) {
    testing::TempFolder folder("leftover");
    const pid_t gone = testing::gone_process_id();
    ASSERT_GT(gone, 0);
    ASSERT_FALSE(process_exists(gone));
    // A writer that is still there, about to rename its file.
    Result<std::unique_ptr<ChildProcess>> live = ChildProcess::spawn({.spawn = {.argv = {"sleep", "60"}}});
    ASSERT_TRUE(live.ok()) << live.error().text;
    const pid_t running = (*live)->pid();
    ASSERT_TRUE(process_exists(running));

    struct Case {
        const char* desc;
        std::string path;
        bool removed;
    } cases[] = {
        {"the data folder's own", temp_name("apis.json", gone), true},
        {"the session index's", "sessions/" + temp_name("index.json", gone), true},
        {"the task archive's, two levels down", "tasks/archive/" + temp_name("task-1.json", gone), true},
        {"a live writer's", "sessions/" + temp_name("index.json", running), false},
        {"our own", "tasks/" + temp_name("latest.json", ::getpid()), false},
        {"not our pattern", "notes.tmp-1-" + std::to_string(gone) + "x", false},
        {"the data file itself", "sessions/index.json", false},
    };
    for (const Case& c : cases) folder.write(c.path, "{}");
    folder.make_dir(temp_name("a-folder", gone));
    folder.link(temp_name("a-link", gone), folder.at("sessions/index.json"));

    EXPECT_EQ(remove_leftover_temp_files(folder.path()), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(path_exists(folder.at(c.path)), !c.removed);
    }
    EXPECT_TRUE(is_directory(folder.at(temp_name("a-folder", gone))));
    EXPECT_TRUE(path_exists(folder.at(temp_name("a-link", gone))));
    EXPECT_EQ(remove_leftover_temp_files(folder.at("missing")), 0u);
}

// A data file that links to a file elsewhere is rewritten beside its target:
// what a killed writer left there goes too, and nothing else of that folder.
TEST(LeftoverTempFiles, WhatAGoneWriterLeftBesideALinksTargetGoes) {
    testing::TempFolder data("leftover-data");
    testing::TempFolder dotfiles("leftover-dotfiles");
    const pid_t gone = testing::gone_process_id();
    ASSERT_GT(gone, 0);
    data.link("sessions/index.json", dotfiles.write("kelo/index.json", "{}"));
    data.link("apis.json", "../" + base_name(dotfiles.path()) + "/kelo/apis.json");
    dotfiles.write("kelo/apis.json", "{}");
    data.link("a-folder-link", dotfiles.make_dir("folder"));
    struct Case {
        const char* desc;
        std::string name;
        bool removed;
    } cases[] = {
        {"made for the index, the target of an absolute link", temp_name("index.json", gone), true},
        {"made for apis.json, the target of a relative link", temp_name("apis.json", gone), true},
        {"made for a file no data file links to", temp_name("notes.txt", gone), false},
        {"made for a linked file by a live writer", temp_name("index.json", ::getpid()), false},
    };
    for (const Case& c : cases) dotfiles.write("kelo/" + c.name, "{}");
    // Beside a linked folder, under its name.
    dotfiles.write(temp_name("folder", gone), "{}");
    EXPECT_EQ(remove_leftover_temp_files(data.path()), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(path_exists(dotfiles.at("kelo/" + c.name)), !c.removed);
    }
    EXPECT_TRUE(path_exists(dotfiles.at(temp_name("folder", gone))));
    EXPECT_EQ(read_file(data.at("sessions/index.json")).value_or(""), "{}");
}

TEST(LeftoverTempFiles, TheDataFoldersAreSwept) {
    testing::TempHome home;
    const pid_t gone = testing::gone_process_id();
    ASSERT_GT(gone, 0);
    const std::string left = home.write(".kelo/tasks/" + temp_name("latest.json", gone), "{}");
    const std::string outside = home.write(temp_name("elsewhere.json", gone), "{}");
    remove_leftover_temp_files_in_data_folders();
    EXPECT_FALSE(path_exists(left));
    // Only the folders Kelo writes.
    EXPECT_TRUE(path_exists(outside));
}

// A writer's mark as a process leaves it: its pid and its start.
std::string mark_of(pid_t pid, uint64_t ticks) { return std::to_string(pid) + "-" + std::to_string(ticks); }

// The marks decide whether a start lists the big folders: it does when a
// writer may have left files (a gone writer's mark, or no marks' folder at
// all), and not when every writer with a mark is still running. A mark names
// a process by its pid and its start, so a pid that came round again to
// another process does not keep a gone writer's mark alive. A process marks
// a data folder before its first temporary file there.
TEST(LeftoverTempFiles, AStartLooksOnlyWhenAWriterMayHaveLeftFiles) {
    const pid_t gone = testing::gone_process_id();
    ASSERT_GT(gone, 0);
    Result<std::unique_ptr<ChildProcess>> live = ChildProcess::spawn({.spawn = {.argv = {"sleep", "60"}}});
    ASSERT_TRUE(live.ok()) << live.error().text;
    const pid_t live_pid = (*live)->pid();
    const std::optional<ProcessStart> live_start = process_start(live_pid);
    ASSERT_TRUE(live_start.has_value());
    const std::string running = mark_of(live_pid, live_start->ticks);
    struct Case {
        const char* desc;
        std::vector<std::string> marks;
        bool marks_folder;
        bool swept;
        // The marks left after the start.
        std::vector<std::string> kept;
    } cases[] = {
        {"an earlier edition's folder, without marks", {}, false, true, {}},
        {"a gone writer's mark", {mark_of(gone, 1), running}, true, true, {running}},
        {"a running process's pid with another start: its pid came round again",
         {mark_of(live_pid, live_start->ticks + 1)}, true, true, {}},
        {"this process's pid with another start", {mark_of(::getpid(), own_process_start_ticks() + 1)}, true, true, {}},
        {"an earlier edition's pid-only mark of a gone writer", {std::to_string(gone)}, true, true, {}},
        {"an earlier edition's pid-only mark of a running process", {std::to_string(live_pid)}, true, false,
         {std::to_string(live_pid)}},
        {"only running writers' marks", {running}, true, false, {running}},
        {"names that are no marks", {"notes", "1-x"}, true, false, {"notes", "1-x"}},
    };
    const std::string own_name = mark_of(::getpid(), own_process_start_ticks());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        const std::string left = home.write(".kelo/sessions/" + temp_name("index.json", gone), "{}");
        if (c.marks_folder) {
            ASSERT_EQ(::mkdir((home.data_dir() + "/writers").c_str(), 0700), 0);
        }
        for (const std::string& mark : c.marks) home.write(".kelo/writers/" + mark, "");

        EXPECT_EQ(remove_leftover_temp_files_in_data_folders(), c.swept);
        EXPECT_EQ(path_exists(left), !c.swept);
        EXPECT_TRUE(is_directory(home.data_dir() + "/writers"));
        // The mark comes with the first temporary file in the data folder.
        const std::string own = home.data_dir() + "/writers/" + own_name;
        EXPECT_FALSE(path_exists(own));
        ASSERT_TRUE(write_file_atomic(home.path() + "/elsewhere.json", "{}").ok());
        EXPECT_FALSE(path_exists(own));
        ASSERT_TRUE(write_file_atomic(home.data_dir() + "/sessions/index.json", "{}").ok());
        EXPECT_TRUE(path_exists(own));
        for (const std::string& mark : c.marks) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), mark) != c.kept.end();
            EXPECT_EQ(path_exists(home.data_dir() + "/writers/" + mark), kept) << mark;
        }
        release_writer_marks();
        EXPECT_FALSE(path_exists(own));
    }
}

// A start in a folder that does not exist yet makes nothing there.
TEST(LeftoverTempFiles, NoDataFolderIsMadeAtStart) {
    testing::TempHome home;
    EXPECT_FALSE(remove_leftover_temp_files_in_data_folders());
    EXPECT_FALSE(path_exists(home.data_dir()));
}

} // namespace
} // namespace kelo
