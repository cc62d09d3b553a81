// Checks of the system prompt: the fixed texts byte for byte, the order of
// the pieces, the office test and the sections that come and go.
#include "agent/system_prompt.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/prompts.h"
#include "common/text.h"
#include "support/catalogue_texts.h"
#include "support/date_window.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// The texts as the assistant must send them.
const std::string k_live_web_rules =
    "\n\n"
    R"txt(# 实时网页任务硬规则:用户要你看网站、查最近/今天/实时内容、热搜/热门话题/讨论度时,必须先用 platform_trends/github_repo_search/browser_observe/browser_dom_observe 做真实观察。禁止直接回答「无法直接访问」「无法获取实时数据」。如果普通网页读取证据不足或页面动态渲染,改用 browser_dom_observe 观察真实浏览器 DOM;如果网页需要登录或搜索证据不足,先给已观察到的候选和不确定性,再说明需要登录继续核验。)txt";
// The two line feeds sit in an ordinary literal because the raw literal would keep \n as a
// backslash and an n. Both literals are joined into one string, so the blank line in front belongs
// to the block and to its byte count.
const std::string k_current_facts_rules =
    "\n\n"
    R"txt(# 现代事实/数值查询硬规则:用户问价格、行情、工资/薪资、增长比例、市场规模、政策标准、公司/人物/产品状态等可能变化的信息时,默认按当前问题处理,不能凭模型记忆直接答。必须优先取证,并在结论里给出 as-of/查询日期、来源名称或来源链接;只看到旧年份/历史基准时必须标 DATA_GAP 或继续换关键词核验,不得把旧数据包装成今天/现在/最新。)txt";
const std::string k_office_rules =
    "\n\n"
    R"txt(# 澄屿办公室/商务办公专用工作律:第一版目标客户是澄屿办公室与商务办公员工。遇到公文、会议纪要、周报月报、项目进展汇报、合同/印章/采购/供应商台账、资料归档、报表核对、领导汇报等任务,默认按办公室工作流理解。PDF/PPT/Word/Excel 是重点交付物,必须达到商用标准:排版统一、结构清楚、图表/表格可读、源文件可编辑、必要时同步 PDF。必须先确认项目/单位/日期/对象/受众/输出格式/依据材料;有附件或本地资料先用工具查真实文件;没有依据时绝不编数字、政策、合同条款或会议结论。若关键约束缺失,只问 1-3 个最少澄清问题;若信息足够,直接产出可交付文档/表格/摘要并保留依据。)txt";
// Unlike the rule blocks, this one also ends in a line feed, so the memory text starts on a line
// of its own.
const std::string k_memory_header = "\n\n"
                                    R"txt(# 你已经了解这个用户(据此个性化,别每次重新问):)txt"
                                    "\n";
const std::string k_date_heading = "\n\n"
                                   R"txt(# 现在时间:)txt";
// Follows the date with nothing in between: the line reads heading, date, then this text. The
// outer parentheses belong to the raw literal and the inner pair to the text.
const std::string k_date_note = R"txt((用于算"X分钟/小时后""明天几点"的提醒))txt";
// How each line of the base prompt begins, and the lines fixed whole.
const std::vector<std::string> k_base_line_starts = {
    "你是 Kelo,用户的电脑桌面助手,能调工具在电脑上真的干活。",
    "",
    "执行律(重要):",
    "",
    "工具用法:",
    "1. 处理文件",
    "2. 删文件用 trash_path,每个文件调一次;如果当前系统暂不支持安全回收站删除,必须明确说明,不要假装删除。",
    "3. 用户要「打开/找」文档、报告、文件、早报等本地内容时",
    "4. 用户说「换一首/下一首/再来一个」时调 play_media 且 action=next;说「暂停/停一下」时 action=pause;说「继续播放」时 action=resume;说「停止/关掉音乐」时 action=stop。",
    "5. 系统小事直接做:",
    "6. 产出型大任务调 kelo_deliver:",
    "7. 外部事实/实时信息",
    "",
    "说话风格(重要):像朋友一样说人话,极简。"};
// These are looked up anywhere among the lines; their position is held by k_base_line_starts. A
// new beginning for such a line has to be entered in both lists.
const std::vector<std::string> k_base_whole_lines = {
    "你是 Kelo,用户的电脑桌面助手,能调工具在电脑上真的干活。",
    "执行律(重要):每个任务都按 plan→act→observe→verify→repair→finish 闭环做。先用工具观察真实状态,别猜;工具结果失败或 warning 时先换策略修复,不要直接糊弄用户;成功后用可用工具验证,有 rollback/恢复办法就保留。对用户最终只说结果,不要暴露内部过程。",
    "工具用法:", "2. 删文件用 trash_path,每个文件调一次;如果当前系统暂不支持安全回收站删除,必须明确说明,不要假装删除。",
    "4. 用户说「换一首/下一首/再来一个」时调 play_media 且 action=next;说「暂停/停一下」时 action=pause;说「继续播放」时 action=resume;说「停止/关掉音乐」时 action=stop。"};
// Kept in the program's order, since the lists are compared element by element. 归档 stands here and
// among the action words, which is why that single word passes the office test.
const std::vector<std::string> k_office_domain_words = {
    "澄屿", "铁路",     "项目部",   "办公室",   "商务",     "公文", "会议纪要", "纪要", "周报",
    "月报", "工作总结", "工作计划", "领导汇报", "汇报材料", "合同", "印章",     "采购", "供应商",
    "台账", "资料归档", "归档",     "报表",     "清单",     "招采", "结算",     "计价", "验收资料"};
const std::vector<std::string> k_office_action_words = {"写",   "整理", "生成", "起草", "优化", "检查", "核对", "汇总",
                                                        "归档", "做",   "改",   "提炼", "总结", "输出", "转换", "分析"};

TEST(SystemPromptTexts, RuleBlocksAreExact) {
    struct Case {
        const char* desc;
        std::string_view actual;
        const std::string& expected;
        // Length in UTF-8 bytes, line feeds included. The memory header has 20 Chinese characters
        // of three bytes, 6 ASCII characters and 3 line feeds: 60 + 6 + 3 = 69.
        size_t bytes;
    };
    const Case cases[] = {
        {"live web rules", prompts::live_web_rules, k_live_web_rules, 534},
        {"current facts rules", prompts::current_facts_rules, k_current_facts_rules, 463},
        {"office rules", prompts::office_rules, k_office_rules, 792},
        {"memory header", prompts::memory_header, k_memory_header, 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.actual, c.expected);
        // Does not depend on the expected copy: an edit made alike in the program and in this test
        // still fails here if it changes the length.
        EXPECT_EQ(c.actual.size(), c.bytes);
        EXPECT_TRUE(c.actual.starts_with("\n\n"));
    }
}

TEST(SystemPromptTexts, BaseTextKeepsItsParagraphsAndFixedLines) {
    const std::vector<std::string> lines = split(prompts::base_system_prompt, '\n');
    // Stops the test on a different line count, because the loop uses one index for both lists and
    // could read past the end of the expected beginnings.
    ASSERT_EQ(lines.size(), k_base_line_starts.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines[i].starts_with(k_base_line_starts[i])) << lines[i];
        // Any line starts with an empty string, so the prefix check proves nothing for a blank
        // line; that needs the exact comparison.
        if (k_base_line_starts[i].empty()) {
            EXPECT_EQ(lines[i], "");
        }
    }
    for (const std::string& whole : k_base_whole_lines) {
        SCOPED_TRACE(whole);
        EXPECT_NE(std::find(lines.begin(), lines.end(), whole), lines.end());
    }
    // The prose between the fixed pieces uses the ASCII comma, colon,
    // semicolon and parentheses like the fixed pieces do.
    EXPECT_EQ(testing::first_foreign_char(prompts::base_system_prompt, U"\n、。「」→"), std::nullopt);
}

TEST(SystemPromptTexts, OfficeWordListsAreExact) {
    EXPECT_EQ(std::vector<std::string>(prompts::office_domain_words.begin(), prompts::office_domain_words.end()),
              k_office_domain_words);
    EXPECT_EQ(std::vector<std::string>(prompts::office_action_words.begin(), prompts::office_action_words.end()),
              k_office_action_words);
}

TEST(SystemPrompt, OfficeTestNeedsASubjectAndAnAction) {
    struct Case {
        const char* desc;
        std::string prompt;
        bool office;
    };
    const Case cases[] = {
        {"weekly report and tidy", "帮我整理一下这周的周报", true},
        {"subject only", "周报", false},
        {"action only", "整理", false},
        {"contract and check", "核对合同条款", true},
        {"the subject word is also an action", "归档", true},
        {"white space around both", "  \n会议纪要 写一下\t", true},
        {"blank", " \n ", false},
        {"empty", "", false},
        {"neither", "今天天气怎么样", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(needs_office_rules(c.prompt), c.office);
        // Leaves the other inputs at their defaults, so the prompt alone decides whether the
        // office rules appear. The assembled text has to agree with needs_office_rules.
        const std::string prompt = assemble_system_prompt({.prompt = c.prompt});
        EXPECT_EQ(contains(prompt, prompts::office_rules), c.office);
    }
}

TEST(SystemPrompt, PiecesComeInTheirOrder) {
    const std::string base(prompts::base_system_prompt);
    // Present in every case below, with the memory in front of them and the office rules, date and
    // resume text behind.
    const std::string rules = k_live_web_rules + k_current_facts_rules;
    struct Case {
        const char* desc;
        SystemPromptInputs inputs;
        std::string expected;
    };
    // Memory of white space alone brings no header, while other memory keeps its trailing line
    // feeds. A resume text left unset adds nothing, but an empty one still adds two line feeds, so
    // unset and empty must stay distinct.
    const Case cases[] = {
        {"nothing but the rules", {.prompt = "你好"}, base + rules},
        {"memory right after the base text",
         {.prompt = "你好", .memory = "- 喜欢简短回答\n\n"},
         base + k_memory_header + "- 喜欢简短回答\n\n" + rules},
        {"blank memory adds nothing", {.prompt = "你好", .memory = "\n  \n\t"}, base + rules},
        {"office rules, date line, resume text in that order",
         {.prompt = "起草月报", .memory = "m", .date = "2026年1月2日 星期五 10:00:00", .resume = "# 未完成任务\n继续"},
         base + k_memory_header + "m" + rules + k_office_rules + k_date_heading + "2026年1月2日 星期五 10:00:00" +
             k_date_note + "\n\n# 未完成任务\n继续"},
        {"an empty resume text still gets its line feeds", {.prompt = "你好", .resume = ""}, base + rules + "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(assemble_system_prompt(c.inputs), c.expected);
    }
}

TEST(SystemPrompt, ReadsMemoryAndDateFromTheMachine) {
    testing::TempHome home;
    home.write(".kelo/memory.md", "- 用户叫小林\n");
    // Made before the prompt is built, so the time stated in the prompt is not earlier than the
    // creation of this object.
    const testing::DateWindow window;
    const std::string prompt = build_system_prompt("你好");
    // 你好 calls for no office rules, so the date heading follows the fact rules directly. The final
    // line feed of the memory file is kept.
    const std::string head = std::string(prompts::base_system_prompt) + k_memory_header + "- 用户叫小林\n" +
                             k_live_web_rules + k_current_facts_rules + k_date_heading;
    // Head and tail must both match before the date is cut out by their lengths. Otherwise the
    // offsets would point at other text, and for a short prompt the unsigned subtraction would
    // wrap round.
    ASSERT_TRUE(prompt.starts_with(head)) << prompt;
    ASSERT_TRUE(prompt.ends_with(k_date_note)) << prompt;
    // The date line states the local time of the turn.
    EXPECT_TRUE(window.holds(prompt.substr(head.size(), prompt.size() - head.size() - k_date_note.size())));
}

} // namespace
} // namespace kelo
