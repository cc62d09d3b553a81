/*
 * Checks the update check from version comparison through the manifest request to opening the
 * download page. A local fake server supplies manifests, error statuses and stalled answers, and
 * the resulting record is compared as a whole with one of two shapes, success or failure. Failures
 * are told apart by the start of the error text: "http:" for the status, "json:" for the body and
 * "send:" when no answer came. The page tests put a recorder in place of xdg-open, so they can see
 * exactly which address would have been opened.
 */
#include "config/update_check.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/fake_http_server.h"
#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

constexpr std::string_view k_current = "0.1.1-beta.3";
constexpr std::string_view k_refused = "只允许打开 Kelo 官网更新地址";
constexpr std::string_view k_open_failed = "打开下载页失败:";

// With equal triples, a version without a tag beats one with a tag. Tags compare piece by piece:
// numbers by value, so beta.10 is above beta.9 and 007 equals 7; a number is below a word, so
// beta.9 is below beta.x; and a tag that runs out first is lower, so beta is below beta.3. Text
// after "+" does not count.
TEST(UpdateCheck, VersionsOrderByTripleThenPreRelease) {
    struct Case {
        const char* left;
        const char* right;
        int order;
    };
    // Missing, empty or unreadable parts count as 0 and parts after the third are ignored. "V1.2"
    // becomes 0.2.0, because only lower-case v is stripped. "1.2.-3" reads as 1.2.0 with the tag
    // "3" and so falls below "1.2". The largest 64-bit unsigned value is still read as a number,
    // while one more counts as 0.
    const Case cases[] = {
        // The numeric triple decides first.
        {"0.1.2", "0.1.1-beta.3", 1},
        {"0.0.9", "0.1.1-beta.3", -1},
        {"1.0.0", "0.99.99", 1},
        {"0.1.10", "0.1.9", 1},
        // A release is newer than its pre-releases; tags order identifier by identifier.
        {"0.1.1", "0.1.1-beta.3", 1},
        {" v0.1.1 ", "0.1.1-beta.3", 1},
        {"0.1.1-beta.4", "0.1.1-beta.3", 1},
        {"0.1.1-beta.9", "0.1.1-beta.3", 1},
        {"0.1.1-beta.10", "0.1.1-beta.9", 1},
        {"0.1.1-beta.3", "0.1.1-beta.3", 0},
        {"0.1.1-beta.2", "0.1.1-beta.3", -1},
        {"0.1.1-alpha", "0.1.1-beta.3", -1},
        {"0.1.1-rc.1", "0.1.1-beta.3", 1},
        {"0.1.1-beta", "0.1.1-beta.3", -1},
        {"0.1.1-beta.x", "0.1.1-beta.9", 1},
        {"1.2.3-1", "1.2.3-alpha", -1},
        {"1.2.3-beta.007", "1.2.3-beta.7", 0},
        {"0.1.1-beta.3+build.9", "0.1.1-beta.3", 0},
        {"1.2.3-", "1.2.3", 0},
        // How a text becomes a triple.
        {"\u3000v1.2.3\t", "1.2.3", 0},
        {"vv1.2", "1.2.0", 0},
        {"V1.2", "1.2", -1},
        {"1..2", "1.0.2", 0},
        {"+1.+2.+3", "1.2.3", 0},
        {"1.2", "1.2.0", 0},
        {"", "0.0.0", 0},
        {"1.2.3.9", "1.2.3", 0},
        {"1.2.3.4-rc", "1.2.3", 0},
        {"1.x.3", "1.0.3", 0},
        {"1.2.18446744073709551615", "1.2.0", 1},
        {"1.2.18446744073709551616", "1.2.0", 0},
        {"1.2.-3", "1.2", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(compare_versions(c.left, c.right), c.order);
        // Swapping the sides must flip the sign, so each row also tests the opposite direction,
        // and equal versions must give 0 both ways.
        EXPECT_EQ(compare_versions(c.right, c.left), -c.order);
    }
}

constexpr std::string_view k_manifest_path = "/releases/latest-windows.json";

// The one request a check makes: a plain GET of the manifest, no body.
void expect_one_manifest_get(const testing::FakeHttpServer& server) {
    const std::vector<testing::RecordedRequest> requests = server.requests();
    // A failed ASSERT returns only from this helper, not from the calling test. It guards the
    // element accesses below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, k_manifest_path);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].has_header("authorization"));
}

// The defaults describe a manifest that gives nothing but a version. The members in rest overwrite
// those of the same name.
Json success_record(const std::string& root, const std::string& latest, bool has_update, const Json& rest = {}) {
    Json record{
        {"schema", "kelo.update_status.v1"},
        {"ok", true},
        {"has_update", has_update},
        {"current_version", k_current},
        {"latest_version", latest},
        {"channel", "beta"},
        {"target", "windows-x64-portable"},
        {"pub_date", ""},
        {"notes", ""},
        {"download_url", root + "/downloads/Kelo-windows-x64-latest-test.zip"},
        {"manifest_url", root + "/releases/latest-windows.json"},
    };
    // The default argument is a null value rather than an object, and so are the empty braces in
    // the case table; update needs an object, so null is skipped.
    if (rest.is_object()) record.update(rest);
    return record;
}

Json failure_record(const std::string& root, const std::string& error) {
    // A failure repeats the current version as the latest and sets has_update to false, so a
    // reader of those members sees no update. Channel, target, date and notes are absent, not
    // empty.
    return Json{
        {"schema", "kelo.update_status.v1"},
        {"ok", false},
        {"has_update", false},
        {"current_version", k_current},
        {"latest_version", k_current},
        {"download_url", root + "/downloads/Kelo-windows-x64-latest-test.zip"},
        {"manifest_url", root + "/releases/latest-windows.json"},
        {"error", error},
    };
}

TEST(UpdateCheck, ManifestAnswersBecomeTheStatusRecord) {
    struct Case {
        const char* desc;
        std::string body;
        std::string latest;
        bool has_update;
        Json rest;  // members that differ from the defaults
    };
    // A version that is missing or not a text falls back to the current one, and therefore
    // compares as no update: the number 12 yields 0.1.1-beta.3 and false. Texts are kept as sent,
    // so " v0.1.1 " keeps its blanks in the record even though the comparison ignores them.
    const Case cases[] = {
        {"only a newer version", R"({"version":"0.1.2"})", "0.1.2", true, {}},
        {"every member, kept untrimmed",
         R"({"version":"0.2.0","download_url":" https://example.invalid/k.zip","notes":"修复若干问题\n",)"
         R"("channel":"stable","pub_date":"2025-01-02","target":"linux-x64","extra":1})",
         "0.2.0", true,
         {{"download_url", " https://example.invalid/k.zip"},
          {"notes", "修复若干问题\n"},
          {"channel", "stable"},
          {"pub_date", "2025-01-02"},
          {"target", "linux-x64"}}},
        {"members that are not texts take the defaults",
         R"({"version":12,"notes":null,"channel":["x"],"download_url":{},"pub_date":1,"target":false})",
         std::string(k_current), false, {}},
        {"not an object", "[]", std::string(k_current), false, {}},
        {"the same beta", R"({"version":"0.1.1-beta.3"})", "0.1.1-beta.3", false, {}},
        {"the release of our beta, with blanks and v", R"({"version":" v0.1.1 "})", " v0.1.1 ", true, {}},
        {"a later beta", R"({"version":"0.1.1-beta.9"})", "0.1.1-beta.9", true, {}},
        {"an older release", R"({"version":"0.0.9"})", "0.0.9", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakeHttpServer server;
        // The answer must be queued before the check runs, since the request is made during the
        // call on the next line.
        server.enqueue("GET", std::string(k_manifest_path), {.status = 200, .body = c.body});
        EXPECT_EQ(check_update(server.url(), k_current), success_record(server.url(), c.latest, c.has_update, c.rest));
        expect_one_manifest_get(server);
    }
}

TEST(UpdateCheck, FailuresAreReportedInsideTheRecord) {
    struct Case {
        const char* desc;
        int status;
        std::string content_type;
        std::string body;
        std::string error;  // exact, or the start when `prefix_only`
        bool prefix_only;
    };
    // The status is judged before the body: the 500 answer carries a well-formed manifest with
    // version 9.9.9, and the record must still report the failure and no update.
    const Case cases[] = {
        {"server error", 500, "application/json", R"({"version":"9.9.9"})", "http:500 Internal Server Error", false},
        {"not found", 404, "text/plain", "missing", "http:404 Not Found", false},
        {"status without a phrase", 599, "text/plain", "", "http:599 <unknown status code>", false},
        {"an HTML page", 200, "text/html", "<html><body>Kelo</body></html>", "json:[json.exception.parse_error", true},
        {"an empty body", 200, "application/json", "", "json:[json.exception.parse_error", true},
        {"a torn manifest", 200, "application/json", R"({"version":"0.1.2")", "json:[json.exception.parse_error", true},
        // Deep enough to overflow the parser's stack, were it not refused first.
        {"a manifest nested too deeply", 200, "application/json",
         std::string(200000, '[') + std::string(200000, ']'), "json:nested deeper than 512 levels", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakeHttpServer server;
        server.enqueue("GET", std::string(k_manifest_path), {.status = c.status, .content_type = c.content_type, .body = c.body});
        const Json record = check_update(server.url(), k_current);
        // The actual error is checked on its own first and then placed in the expected record.
        // That way all the other members are compared exactly even where only the start of the
        // message is fixed.
        const std::string error = text_or(record, "error");
        if (c.prefix_only) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(record, failure_record(server.url(), error));
        expect_one_manifest_get(server);
    }
}

TEST(UpdateCheck, NoServerIsASendFailure) {
    std::string root;
    {
        // The server lives just long enough to provide an address. Once the block ends it is gone,
        // so the check is aimed at a port where it no longer listens.
        testing::FakeHttpServer server;
        root = server.url();
    }
    const Json record = check_update(root, k_current);
    const std::string error = text_or(record, "error");
    EXPECT_EQ(error.rfind("send:", 0), 0u) << error;
    // The prefix "send:" is 5 characters long, so a longer text means that a reason follows it.
    EXPECT_GT(error.size(), 5u);
    EXPECT_EQ(record, failure_record(root, error));
}

// Short limits classify; one case waits out the real ones.
TEST(UpdateCheck, GivesUpAtTheTotalLimit) {
    using std::chrono::milliseconds;
    const UpdateCheckLimits short_limits{.connect = milliseconds(200), .total = milliseconds(400)};
    // A head that arrived decides the error even when the body never ends.
    testing::FakeResponse silent;
    // No status line is sent at all, so there is nothing to classify and the error must be of the
    // "send:" kind.
    silent.hang = true;
    testing::FakeResponse torn_manifest{.status = 200};
    // The head with status 200 arrives, followed by the start of a manifest and then silence. The
    // part received is judged as JSON, so the error starts with "json:" and not "send:".
    torn_manifest.chunks.push_back({R"({"version":"0.)"});
    torn_manifest.silent_after_chunks = true;
    // Here the status alone settles the error, so the unfinished HTML has no influence on the
    // text.
    testing::FakeResponse torn_error{.status = 502, .content_type = "text/html"};
    torn_error.chunks.push_back({"<html>"});
    torn_error.silent_after_chunks = true;
    struct Case {
        const char* desc;
        testing::FakeResponse response;
        std::string error;  // exact, or the start when `prefix_only`
        bool prefix_only;
        // False for the error status, because the call may return as soon as the head is known; a
        // lower bound on its duration would be wrong there.
        bool needs_the_limit;  // only the total limit can end it
        UpdateCheckLimits limits;
    };
    const Case cases[] = {
        {"no head at all, at the real limits", silent, "send:", true, true, UpdateCheckLimits{}},
        {"no head at all", silent, "send:", true, true, short_limits},
        {"a manifest whose body breaks off", torn_manifest, "json:", true, true, short_limits},
        // The head must beat the limit, also on a loaded machine under the sanitizers.
        {"an error status whose body breaks off", torn_error, "http:502 Bad Gateway", false, false,
         UpdateCheckLimits{.connect = milliseconds(1000), .total = milliseconds(1500)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakeHttpServer server;
        server.enqueue("GET", std::string(k_manifest_path), c.response);
        // The steady clock does not jump when the system time is adjusted, so the measured span
        // can be held against the limits.
        const auto started = std::chrono::steady_clock::now();
        const Json record = check_update(server.url(), k_current, c.limits);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const std::string error = text_or(record, "error");
        if (c.prefix_only) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_GT(error.size(), c.error.size()) << "the client's own words follow";
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(record, failure_record(server.url(), error));
        // The silent server never ends the call: only a wait past the total
        // limit runs this long, and the bound leaves a loaded machine room.
        EXPECT_LT(elapsed, c.limits.total + milliseconds(30000));
        if (c.needs_the_limit) {
            // The 50 ms allow for timer inaccuracy: with the short limits, a total of 400 ms, the
            // call must last at least 350 ms.
            EXPECT_GE(elapsed, c.limits.total - milliseconds(50));
        }
    }
}

TEST(UpdateCheck, ThePageCheckUsesTheBuildSiteAndVersion) {
    const std::string root = build::k_update_site_root;
    EXPECT_EQ(root.rfind("https://", 0), 0u);
    // Paths are appended with their own leading slash, so a trailing one here would double it.
    EXPECT_NE(root.back(), '/');
    // Without arguments the check uses the built-in site and version. Whether it succeeds is left
    // open: current_version and manifest_url belong to both record shapes.
    const Json record = check_update();
    EXPECT_EQ(record["current_version"], build::k_version);
    EXPECT_EQ(record["manifest_url"], root + "/releases/latest-windows.json");
    EXPECT_EQ(record["download_url"], root + "/downloads/Kelo-windows-x64-latest-test.zip");
}

TEST(UpdateCheck, OpensOnlyTheUpdateSite) {
    const std::string root = build::k_update_site_root;
    // Cuts off the scheme to build the http and upper-case variants below; the previous test
    // checks that the site really starts with it.
    const std::string host = root.substr(std::string_view("https://").size());
    struct Case {
        const char* desc;
        std::optional<std::string> url;
        std::optional<std::string> opened;  // none: refused
    };
    // An address passes if it equals the site or continues it with a slash. A plain prefix test
    // would not do: the site followed by "x", by ".evil.example" or by ":8443" also begins with
    // the right text. Nothing is trimmed or changed in case first, so a leading blank or "HTTPS"
    // is refused.
    const Case cases[] = {
        {"no address opens the site", std::nullopt, root},
        {"the site itself", root, root},
        {"the site and a slash", root + "/", root + "/"},
        {"a download with a query", root + "/downloads/k.zip?a=1&b=$(id)", root + "/downloads/k.zip?a=1&b=$(id)"},
        {"a letter after the site", root + "x", std::nullopt},
        {"a look-alike host", root + ".evil.example/k.zip", std::nullopt},
        {"another port", root + ":8443/k.zip", std::nullopt},
        {"the http form", "http://" + host + "/k.zip", std::nullopt},
        {"upper-case scheme", "HTTPS://" + host, std::nullopt},
        {"a blank before", " " + root, std::nullopt},
        {"a prefix of the site", root.substr(0, root.size() - 1), std::nullopt},
        {"empty", "", std::nullopt},
        {"another site", "https://example.com/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // With the recorder on the path, the test opens no browser, and each case starts with an
        // empty list of calls.
        testing::FakePath fakes;
        fakes.add_recorder("xdg-open");
        // No address and an empty address are different inputs: the first opens the site itself,
        // the second is refused.
        const Result<void> opened =
            c.url ? open_update_url(std::string_view(*c.url)) : open_update_url(std::nullopt);
        if (c.opened) {
            EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().text);
            // Exactly one call with exactly one argument is expected. The address containing "&"
            // and "$(id)" must therefore arrive unchanged, neither split nor expanded by a shell.
            EXPECT_EQ(fakes.calls("xdg-open"), (std::vector<std::vector<std::string>>{{*c.opened}}));
        } else {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error().text, k_refused);
            // The refusal has to come before anything is started; an error returned after the page
            // was opened would fail here.
            EXPECT_TRUE(fakes.calls("xdg-open").empty());
        }
    }
}

TEST(UpdateCheck, TheOpenersExitCodeIsNotLookedAt) {
    testing::FakePath fakes;
    // The recorder ends with code 4, yet the result must be ok: success means that the opener was
    // started, not that it worked.
    fakes.add_recorder("xdg-open", "exit 4");
    EXPECT_TRUE(open_update_url(std::nullopt).ok());
    EXPECT_EQ(fakes.calls("xdg-open").size(), 1u);
}

TEST(UpdateCheck, AnOpenerThatCannotStartIsReported) {
    const std::string empty = testing::make_temp_dir("no-opener");
    // An empty folder as the whole search path leaves no xdg-open to find. The address is the
    // default one, so the failure cannot come from the address rule.
    testing::ScopedEnv path("PATH", empty);
    const Result<void> opened = open_update_url(std::nullopt);
    // Removed before the assertions, because a failing ASSERT leaves the test at once and the
    // folder would stay behind.
    testing::remove_tree(empty);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text.rfind(k_open_failed, 0), 0u) << opened.error().text;
    // The prefix alone is not enough; the reason for the failure must follow it.
    EXPECT_GT(opened.error().text.size(), k_open_failed.size());
}

} // namespace
} // namespace kelo
