// The notices the window shows in the conversation, text for text.
#include "app/record_notice.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

// The expected text holds the reason but not the program path, which shows up in the first row
// only because that reason quotes it.
TEST(ConfinementNotice, SaysWhyAndThatCommandsAskFirst) {
    struct Case {
        const char* desc;
        std::string reason;
        std::string text;
    } cases[] = {
        {"a missing bwrap", "/usr/bin/bwrap: No such file or directory",
         "⚠️ 命令无法隔离运行(/usr/bin/bwrap: No such file or directory):本来直接运行的命令,现在每条都先请你确认"},
        {"bwrap's own message", "bwrap: No permissions to create a new namespace",
         "⚠️ 命令无法隔离运行(bwrap: No permissions to create a new namespace):本来直接运行的命令,现在每条都先请你确认"},
        {"bytes that are no UTF-8", "bwrap: \xff",
         "⚠️ 命令无法隔离运行(bwrap: \xef\xbf\xbd):本来直接运行的命令,现在每条都先请你确认"},
    };
    // In the last row the lone byte 0xff comes out as U+FFFD, the three bytes ef bf bd, so the
    // notice stays valid UTF-8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(confinement_notice_text({.available = false, .program = "/usr/bin/bwrap", .reason = c.reason}),
                  c.text);
    }
}

} // namespace
} // namespace kelo
