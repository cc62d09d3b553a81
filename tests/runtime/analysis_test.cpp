/*
 * Feeds tool result texts to analyze_tool_result and compares the Json it returns with rows
 * written out by hand. A text that is a JSON object with a boolean ok or a non-empty schema
 * carries its own verdict; other texts are judged by the words they hold. One class table covers
 * each of these two ways, and both go through expect_class. Further tables check the markers cut
 * out of a text, and call read_json_outcome and looks_like_shell_error directly. Rows share no
 * state, so their order does not matter.
 */
#include "runtime/analysis.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

// One input text with the values expected for it. The flags and the class are separate results and
// have to be filled in separately: "路径不存在: /x/y" expects ok true beside the class path_missing,
// and "已验证 失败" expects verified true beside ok false.
struct ClassCase {
    const char* desc;
    std::string text;
    bool ok;
    bool verified;
    // Set in the rows of the classes unverified and state_unreadable and in no others. A warning
    // does not lower ok: "未验证" expects ok true, and "失败 未验证" expects ok false only because of its
    // failure word.
    bool warning;
    // The string "none" stands for no class. Rows with "none" expect an empty repair_hint and rows
    // with another class expect a hint, so the two fields change together.
    const char* failure_class;
    // Compared in full, so a new wording of a hint has to be carried into every row of its class.
    const char* repair_hint;
};

// The trace adds the row's description to a failure message, which otherwise names only a line of
// this function. The checks are EXPECT and not ASSERT, so one wrong field hides neither the row's
// other fields nor the rows after it.
void expect_class(const ClassCase& c) {
    SCOPED_TRACE(c.desc);
    const Json analysis = analyze_tool_result(c.text);
    EXPECT_EQ(analysis.at("ok"), c.ok);
    EXPECT_EQ(analysis.at("verified"), c.verified);
    EXPECT_EQ(analysis.at("warning"), c.warning);
    EXPECT_EQ(analysis.at("failure_class"), c.failure_class);
    EXPECT_EQ(analysis.at("repair_hint"), c.repair_hint);
}

// The words decide two things apart from each other: whether the result failed, and which class it
// gets. "没 found" holds a failure word but fits no special class, so it ends as tool_failed; "失败
// 权限" fails too, but gets the more telling class permission. In the other direction "超时" gets the
// class timeout and stays ok, while "命令超时: sleep 99" has the same class and fails.
TEST(AnalyzeToolResult, ClassifiesPlainTexts) {
    const ClassCase cases[] = {
        {"empty text", "", true, false, false, "none", ""},
        {"plain success", "moved /a to /b", true, false, false, "none", ""},
        {"verified marker", "write /a: 已验证", true, true, false, "none", ""},
        {"receipt marker", "成功回执: 200", true, true, false, "none", ""},
        {"received marker", "已收到", true, true, false, "none", ""},
        {"failure word without a row", "没 found", false, false, false, "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"unable word", "open 不了", false, false, false, "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"cannot open word", "x 打不开", false, false, false, "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"failure word beats verified", "已验证 失败", false, true, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"unregistered capability", "未登记能力: x", false, false, false, "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"missing path alone stays ok", "路径不存在: /x/y", true, false, false, "path_missing", "重新搜索真实路径:先 search_files/find_files,再 file_info 验证"},
        {"missing path wins over permission", "路径不存在 权限", true, false, false, "path_missing",
         "重新搜索真实路径:先 search_files/find_files,再 file_info 验证"},
        {"html shell", "网页 HTML/JS 源码 (title x)", true, false, false, "html_shell", "不要原样输出网页源码;改用浏览器观察、站内搜索、公开搜索结果,必要时说明需要登录"},
        {"invalid path is a failure word", "路径无效: x", false, false, false, "invalid_input", "规范化输入:路径必须绝对,url 必须 http/https,应用名只允许安全字符"},
        {"not a valid url holds no failure word", "不是有效网址: ftp://x", true, false, false, "invalid_input",
         "规范化输入:路径必须绝对,url 必须 http/https,应用名只允许安全字符"},
        {"invalid app name", "应用名无效: a;b", false, false, false, "invalid_input", "规范化输入:路径必须绝对,url 必须 http/https,应用名只允许安全字符"},
        {"failure with permission reaches the permission row", "失败 权限", false, false, false,
         "permission", "提示用户授予对应 macOS App/系统权限后重试"},
        {"maybe not authorised", "可能没授权", false, false, false, "permission", "提示用户授予对应 macOS App/系统权限后重试"},
        {"authorisation", "授权 x", true, false, false, "permission", "提示用户授予对应 macOS App/系统权限后重试"},
        {"test timeout alone stays ok", "测试超时 (90s)", true, false, false, "test_timeout", "先运行更小范围测试或单个检查命令,再逐步扩大"},
        {"test failure", "测试失败: exit 1", false, false, false, "test_failed", "读取失败输出定位原因,修改代码后重新 run_tests 验证"},
        {"command timeout is a failure", "命令超时: sleep 99", false, false, false, "timeout",
         "缩小命令范围或增加超时后重试"},
        {"bare timeout stays ok", "超时", true, false, false, "timeout", "缩小命令范围或增加超时后重试"},
        {"syntax error", "sh: -c: line 1: syntax error near `('", false, false, false, "shell_error",
         "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
        {"shell words in capitals", "SYNTAX ERROR", false, false, false, "shell_error", "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
        {"command not found", "bash: foo: command not found", false, false, false, "shell_error",
         "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
        {"zsh complaint", "Zsh: no matches found", false, false, false, "shell_error", "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
        {"missing file in mixed case", "cat: x: No Such File Or Directory", false, false, false, "shell_error",
         "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
        {"silent failed command", "(命令失败,无输出)", false, false, false, "shell_error",
         "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
        {"platform trends failed", "platform_trends_failed: platform=bilibili;reason=http 412", false, false,
         false, "platform_trends_failed", "平台观察失败;换公开端点/打开页面观察/说明需要登录核验"},
        {"browser observe failed", "browser_observe_failed: mode=search;query=x\n", false, false, false,
         "browser_observe_failed", "网页观察失败;换关键词/URL,尝试 browser_observe open/read,或说明需要登录/动态浏览器核验"},
        {"browser dom failed", "browser_dom_failed: app=Chrome", false, false, false, "browser_dom_failed",
         "真实浏览器 DOM 观察失败;确认 Chrome/Safari 已授权 Apple Events JavaScript,或改用 browser_observe/platform_trends/登录后重试"},
        {"repository search failed", "github_repo_search_failed: query=agent", false, false, false,
         "github_repo_search_failed", "GitHub 搜索失败;换关键词/缩小主题/稍后重试,不要编造 repo"},
        {"program not ready", "open_program_failed: openclaw_missing;next: agent_discover", false, false, false,
         "agent_not_ready", "不要打开源码文件夹冒充程序;先 agent_discover 找来源,再按 next 提示确认安装/setup/build 后启动"},
        {"agent launch failed", "agent_launch_failed: unknown agent", false, false, false, "agent_not_ready",
         "不要打开源码文件夹冒充程序;先 agent_discover 找来源,再按 next 提示确认安装/setup/build 后启动"},
        {"agent discovery failed", "agent_discover_failed: npm view", false, false, false,
         "agent_discovery_failed", "换关键词或检查网络/npm/GitHub/Homebrew;不要编造安装来源"},
        {"coded result line is verified", "browser_observe_result: mode=read;url=https://a.b\nbody\nverified.ok=true",
         true, true, false, "none", ""},
        {"network trouble", "网络异常", true, false, false, "network_or_service", "检查网络/API/本地服务状态,稍后或重启服务重试"},
        {"service error", "接口出错: 502", true, false, false, "network_or_service", "检查网络/API/本地服务状态,稍后或重启服务重试"},
        {"no answer holds a failure word", "没响应", false, false, false, "network_or_service",
         "检查网络/API/本地服务状态,稍后或重启服务重试"},
        {"nothing read is a warning row", "未读到 window", true, false, true, "state_unreadable",
         "换一种观察方式验证状态,例如读取前台窗口、URL、文件或 App 回执"},
        {"not read back after write", "写后未读回", true, false, true, "unverified", "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
        {"not verified", "未验证", true, false, true, "unverified", "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
        {"insufficient quality", "quality: insufficient", true, false, true, "unverified", "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
        {"failure and warning", "失败 未验证", false, false, true, "unverified", "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
    };
    for (const ClassCase& c : cases) expect_class(c);
}

// With a verdict, ordinary failure words no longer count: a note of "失败" beside ok true stays ok.
// The object's other members can still turn ok true into a failure: a status of "failure", an
// error text that is not blank, or a failure_class other than "unverified". Specific markers are
// still looked for in the text, so a shell error quoted in stderr fails the result despite ok
// true.
TEST(AnalyzeToolResult, JsonVerdictDecidesOverWords) {
    // The schema decides whether the text is searched for such markers. "platform_trends_failed"
    // inside kelo.plan.v1 gives that class and ok false, but the same words inside
    // kelo.settings_status.v1 give "none" and ok true, since that object only quotes them.
    // Verified has several sources, tried in turn: a false verified member does not rule out
    // verify.ok, and "已验证" in a note is enough. Texts without a verdict, such as an array or an
    // object followed by more text, fall back to the words.
    const ClassCase cases[] = {
        {"ok and verified despite a failure word", R"({"ok":true,"verified":true,"note":"失败"})", true,
         true, false, "none", ""},
        {"ok with unverified status", R"({"ok":true,"status":"unverified"})", true, false, true, "unverified",
         "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
        {"ok with warning flag", R"({"ok":true,"warning":true})", true, false, true, "unverified",
         "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
        {"warning comes from the verdict alone", R"({"ok":true,"note":"未验证"})", true, false, false,
         "none", ""},
        {"unverified class is no failure", R"({"ok":true,"failure_class":"unverified"})", true, false, true,
         "unverified", "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
        {"ok false alone", R"({"ok":false})", false, false, false, "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"own failure class is not copied", R"({"ok":true,"failure_class":"path_missing"})", false, false, false,
         "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"failed verdict still meets the table", R"({"ok":false,"error":"权限 denied"})", false, false, false,
         "permission", "提示用户授予对应 macOS App/系统权限后重试"},
        {"failed schema", R"({"schema":"kelo.code_patch_failed.v1"})", false, false, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"failure status", R"({"ok":true,"status":"failure"})", false, false, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"error status", R"({"schema":"kelo.x.v1","status":"error"})", false, false, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"error text", R"({"ok":true,"error":"disk full"})", false, false, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"blank error text", R"({"ok":true,"error":"  \n"})", true, false, false, "none", ""},
        {"error that is no text", R"({"ok":true,"error":{"code":1}})", true, false, false, "none", ""},
        {"unregistered gold case message", R"({"ok":true,"message":"未登记 gold case x"})", false, false, false,
         "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"audit schema is not scanned", R"({"schema":"kelo.settings_status.v1","x":"platform_trends_failed"})",
         true, false, false, "none", ""},
        {"gold audit quotes a shell error", R"({"schema":"kelo.gold.v1","case":"command not found"})", true, false,
         false, "none", ""},
        {"other schemas are scanned", R"({"schema":"kelo.plan.v1","x":"platform_trends_failed"})", false, false,
         false, "platform_trends_failed", "平台观察失败;换公开端点/打开页面观察/说明需要登录核验"},
        {"shell error inside JSON", R"({"ok":true,"stderr":"sh: -c: syntax error"})", false, false, false,
         "shell_error", "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
        {"nested verified ok", R"({"ok":true,"verified":{"ok":true}})", true, true, false, "none", ""},
        {"verify ok", R"({"ok":true,"verify":{"ok":true}})", true, true, false, "none", ""},
        {"verify ok false", R"({"ok":true,"verify":{"ok":false}})", true, false, false, "none", ""},
        {"verified false falls through to verify", R"({"ok":true,"verified":false,"verify":{"ok":true}})", true,
         true, false, "none", ""},
        {"verified words count with a verdict", R"({"ok":true,"note":"已验证"})", true, true, false,
         "none", ""},
        {"white space around the object", " \n {\"ok\":false}\n", false, false, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"status without ok or schema gives no verdict", R"({"status":"ok","note":"失败"})", false, false,
         false, "tool_failed", "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"ok that is no boolean gives no verdict", R"({"ok":"true","note":"未验证"})", true, false, true,
         "unverified", "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest"},
        {"broken JSON is read by words", "{\"ok\":true, 失败", false, false, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"text after the object is read by words", R"({"ok":true} 无效)", false, false, false, "tool_failed",
         "根据工具错误换策略重试,必要时请求用户补充信息"},
        {"array is read by words", R"([{"ok":false}])", true, false, false, "none", ""},
    };
    for (const ClassCase& c : cases) expect_class(c);
}

// An empty optional means that the caller has to judge by words, which is not the same as a failed
// outcome. A status alone gives no verdict: with an empty schema and no ok, even "failed" is left
// unread.
TEST(ReadJsonOutcome, GivesAVerdictOnlyForObjectsWithOkOrSchema) {
    struct Case {
        const char* desc;
        const char* text;
        // Tells only whether there is a verdict, not what it says; the flags are checked on one
        // object after the loop.
        bool has_verdict;
    } cases[] = {
        {"plain text", "ok", false},
        {"empty", "   ", false},
        {"ok member", R"({"ok":true})", true},
        {"schema member", R"({"schema":"kelo.x.v1"})", true},
        {"empty schema and no ok", R"({"schema":"","status":"failed"})", false},
        {"number", "42", false},
        {"unparsable", "{ok}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(read_json_outcome(c.text).has_value(), c.has_verdict);
    }
    // Sets all three flags from one object, each from a different member: ok from ok, warning from
    // the status, and verified from verify.ok. A warning status therefore leaves ok true.
    const std::optional<JsonOutcome> outcome = read_json_outcome(R"({"ok":true,"status":"warning","verify":{"ok":true}})");
    // Has to stop the test here, because the lines below dereference the optional.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok);
    EXPECT_TRUE(outcome->verified);
    EXPECT_TRUE(outcome->warning);
}

// Each marker ends its value in its own way. The manifest path stops at a parenthesis, a semicolon
// or a line feed, whereas the rollback command runs to the end of the text and only has its ends
// trimmed. In the code patch row the rollback therefore keeps ";next:运行项目测试命令" and loses just the
// last parenthesis.
TEST(AnalyzeToolResult, ReadsRollbackManifestAndUrlMarkers) {
    struct Case {
        const char* desc;
        std::string text;
        // Null means that the marker is absent, and an empty string that it is there without a
        // value: "rollback:) \n" expects "". Tabs are kept, as only line feeds, blanks and
        // parentheses are trimmed.
        Json rollback;
        // Unlike the other two, an empty value is null here, as for "rollback_manifest:   ;rest".
        // Wide Unicode spaces are trimmed from the path.
        Json rollback_manifest;
        Json opened_url;
    } cases[] = {
        {"no markers", "done", nullptr, nullptr, nullptr},
        {"manifest cut at the parenthesis", "moved (rollback_manifest:  /tmp/a.rollback.json )\n", nullptr,
         "/tmp/a.rollback.json", nullptr},
        {"manifest cut at a line feed", "rollback_manifest:/tmp/m.json\nnext line", nullptr, "/tmp/m.json",
         nullptr},
        {"manifest trimmed of unicode white space", "rollback_manifest:\u3000/tmp/m.json\u3000;", nullptr,
         "/tmp/m.json", nullptr},
        {"empty manifest is null", "rollback_manifest:   ;rest", nullptr, nullptr, nullptr},
        {"rollback keeps an inner parenthesis", "ok\n(rollback: mv /b (old) /a)\n", "mv /b (old) /a", nullptr,
         nullptr},
        {"rollback trims only line feed blank and parenthesis", "rollback:\tmv x\t", "\tmv x\t", nullptr, nullptr},
        {"empty rollback", "rollback:) \n", "", nullptr, nullptr},
        {"first rollback marker wins", "rollback: a rollback: b", "a rollback: b", nullptr, nullptr},
        {"url to the end", "opened url: https://example.com/a?b=1\n", nullptr, nullptr,
         "https://example.com/a?b=1"},
        {"url without value", "url:   \n", nullptr, nullptr, ""},
        {"code patch result", "补丁已应用:main.rs(已验证补丁生效;backup:/p/src/main.rs.kelo-bak;rollback_manifest:/p/src/main.rs.rollback.json;rollback:move_file /p/src/main.rs.kelo-bak -> /p/src/main.rs;next:运行项目测试命令)", "move_file /p/src/main.rs.kelo-bak -> /p/src/main.rs;next:运行项目测试命令", "/p/src/main.rs.rollback.json",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Json analysis = analyze_tool_result(c.text);
        // Both sides are Json, so null and "" compare as different and the distinction made in the
        // table is really tested.
        EXPECT_EQ(analysis.at("rollback"), c.rollback);
        EXPECT_EQ(analysis.at("rollback_manifest"), c.rollback_manifest);
        EXPECT_EQ(analysis.at("opened_url"), c.opened_url);
    }
}

// Compares the whole serialised text, so an added, dropped or renamed key fails here even if no
// table looks at it. Markers that are absent still have their key, with null. The input also shows
// that "rollback_manifest:" is not taken for a "rollback:" marker.
TEST(AnalyzeToolResult, WritesExactlyTheEightKeysInOrder) {
    EXPECT_EQ(to_compact(analyze_tool_result("rollback_manifest:/tmp/m.json")),
              R"({"failure_class":"none","ok":true,"opened_url":null,"repair_hint":"","rollback":null,)"
              R"("rollback_manifest":"/tmp/m.json","verified":false,"warning":false})");
}

// The first row holds none of the other known phrases, so "sh: -c" is enough by itself; "sh: 1: x"
// shows that "sh:" without it is not. The Chinese row makes sure that lower-casing leaves text
// outside ASCII matchable.
TEST(LooksLikeShellError, LowerCasesBeforeTesting) {
    struct Case {
        const char* desc;
        const char* text;
        bool shell_error;
    } cases[] = {
        {"sh prefix", "sh: -c: line 0: unexpected EOF", true},
        {"capitals", "COMMAND NOT FOUND", true},
        {"silent failure", "(命令失败,无输出)", true},
        {"plain error", "error: exit 2", false},
        {"sh without -c", "sh: 1: x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(looks_like_shell_error(c.text), c.shell_error);
    }
}

} // namespace
} // namespace kelo
