/*
 * Checks the plain-text report that closes a code change. A summary is required; the test result
 * is graded by the same kinds of failure class and hint that a repair plan carries, and missing
 * parts get fixed words. The rollback line must also be readable by analyze_tool_result, so its
 * label is shared between writer and reader.
 */
#include "tool_impls/code_report.h"

#include <string>

#include <gtest/gtest.h>

#include "runtime/analysis.h"

namespace kelo {
namespace {

TEST(CodeReport, OnlyASummaryIsUnverified) {
    EXPECT_EQ(code_report({{"summary", "  改了登录按钮  "}}),
              "代码变更报告\nstatus:unverified\nsummary:改了登录按钮\ntest:未提供测试结果\n"
              "failure_class:unverified\nrepair_hint:补跑 run_tests 或说明未验证原因\nrollback:未提供");
}

TEST(CodeReport, RefusesABlankSummary) {
    // The ideographic space U+3000 counts as blank, and a passed test run does not make up for a
    // missing summary.
    for (const Json& args : {Json{{"summary", " \u3000\n"}, {"test_result", "测试通过:cargo test(已验证命令成功)"}},
                             Json{{"summary", 5}}, Json::object(), Json::array({"summary"})}) {
        EXPECT_EQ(code_report(args), "报告失败:summary 不能为空") << args.dump();
    }
}

TEST(CodeReport, GradesTheTestResultByItsAnalysis) {
    // A timeout proves nothing either way, so it is unverified rather than failed. A verified run
    // keeps the repair_hint label with nothing after it.
    struct Case {
        const char* desc;
        std::string test_result;
        std::string status;
        std::string failure_class;
        std::string repair_hint;
    } cases[] = {
        {"a failed run", "测试失败:cargo test(exit:101)\nthread 'main' panicked", "failed", "test_failed",
         "读取失败输出定位原因,修改代码后重新 run_tests 验证"},
        {"a verified run", "测试通过:cargo test(已验证命令成功)\nok", "verified", "none", ""},
        {"a timed-out run", "测试超时:cargo test(超过 90 秒,已放弃)", "unverified", "test_timeout",
         "先运行更小范围测试或单个检查命令,再逐步扩大"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Without a line break find gives npos, and substr then takes the whole text.
        const std::string first_line = c.test_result.substr(0, c.test_result.find('\n'));
        EXPECT_EQ(code_report({{"summary", "s"}, {"test_result", c.test_result}, {"rollback", " /p/a.rs.rollback.json "}}),
                  "代码变更报告\nstatus:" + c.status + "\nsummary:s\ntest:" + first_line + "\nfailure_class:" +
                      c.failure_class + "\nrepair_hint:" + c.repair_hint +
                      "\nrollback:/p/a.rs.rollback.json");
    }
}

TEST(CodeReport, ShowsTheFirstLineWithoutItsCarriageReturn) {
    // The empty first line is skipped. A carriage return left in place would stand between "line
    // one" and the line break, and the search would find nothing.
    const std::string report = code_report({{"summary", "s"}, {"test_result", "\n line one\r\nline two"}});
    EXPECT_NE(report.find("\ntest:line one\nfailure_class:"), std::string::npos) << report;
}

TEST(CodeReport, ItsRollbackLineIsReadBack) {
    const Json analysis = analyze_tool_result(code_report({{"summary", "s"}, {"rollback", "/tmp/x.rollback.json"}}));
    EXPECT_EQ(analysis["rollback"], "/tmp/x.rollback.json");
}

} // namespace
} // namespace kelo
