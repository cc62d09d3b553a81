# github_repo_search: repository searches widened from the query and topic,
# ranked by query relevance and stars, with GitHub's web search page when the
# API is rate limited. Values between double at-signs are filled in by the
# tool before the program runs.
import json
import re
import urllib.error
import urllib.parse
import urllib.request

QUERY = @@query@@
TOPIC = @@topic@@
LIMIT = @@limit@@
API_ROOT = @@github_api_root@@
WEB_ROOT = @@github_web_root@@

API_HEADERS = {"User-Agent": "Kelo/1.0", "Accept": "application/vnd.github+json"}
WEB_HEADERS = {"User-Agent": "Mozilla/5.0 Kelo/1.0"}
STOP_WORDS = {"github", "git", "hub", "repo", "repos", "repository", "repositories", "project", "projects", "info",
              "about"}
FALLBACK_DESCRIPTION = "GitHub web search result (API rate limited or unavailable)"

TOPIC_SEARCHES = [
    (("agent_skills",), ["agent-skills in:name,description", "\"agent skills\" in:name,description",
                         "AI agent MCP tools", "autonomous coding agent skills"]),
    (("browser_agent", "agent_skills"), ["browser agent playwright", "web automation agent LLM"]),
    (("desktop_agent", "agent_skills"), ["desktop agent computer use GUI automation", "UI agent desktop automation"]),
    (("code_agent", "agent_skills"), ["coding agent autonomous software engineer", "code agent repair tests"]),
    (("china_software",), ["Qwen agent function calling", "xiaohongshu MCP", "bilibili API Python",
                           "weibo hot search API", "douyin playwright agent"]),
    (("business_office",), ["office document automation AI agent", "document management workflow open source",
                            "contract management automation open source", "meeting minutes action items AI",
                            "low code operations workflow open source"]),
]
TOPIC_POINTS = {
    "agent_skills": [("agent-skills", 90000), ("agent skills", 90000), ("skill", 35000), ("mcp", 30000),
                     ("workflow", 12000), ("rag", 10000)],
    "browser_agent": [("playwright", 60000), ("browser", 45000), ("web automation", 35000), ("mcp", 20000)],
    "desktop_agent": [("desktop", 60000), ("gui", 50000), ("computer use", 50000), ("automation", 25000)],
    "code_agent": [("coding agent", 70000), ("code agent", 65000), ("software engineer", 35000), ("repair", 25000)],
    "china_software": [("qwen", 45000), ("xiaohongshu", 45000), ("bilibili", 38000), ("weibo", 32000),
                       ("douyin", 32000), ("mcp", 25000)],
    "business_office": [("office", 60000), ("document", 55000), ("contract", 52000), ("meeting", 42000),
                        ("workflow", 40000), ("approval", 35000), ("crm", 28000), ("spreadsheet", 26000),
                        ("powerpoint", 24000)],
}
FIT_LABELS = [
    (("playwright", "browser"), "browser_agent"),
    (("desktop", "gui", "computer-use"), "desktop_agent"),
    (("mcp",), "mcp_tools"),
    (("office",), "office_automation"),
    (("document",), "document_workflow"),
    (("contract",), "contract_management"),
    (("meeting",), "meeting_minutes"),
    (("workflow",), "workflow"),
    (("crm",), "crm"),
    (("erp",), "erp"),
    (("qwen",), "china_model"),
    (("xiaohongshu", "bilibili", "weibo"), "china_platform"),
    (("coding", "code agent"), "code_agent"),
    (("rag",), "rag_memory"),
    (("approval",), "approval_workflow"),
]


def base_terms(query):
    terms = []
    for run in re.findall(r"[a-z0-9]+", query.lower()):
        if len(run) >= 2 and run not in STOP_WORDS and run not in terms:
            terms.append(run)
    return terms[:8]


TERMS = base_terms(QUERY)
DEEPSEEK_TUI = "deepseek" in TERMS and "tui" in TERMS
FILTERED = TOPIC == "general" and bool(TERMS)


def search_list():
    searches = []

    def add(search):
        search = search.strip()
        if search and search not in searches:
            searches.append(search)

    add(QUERY)
    if TERMS:
        add(" ".join(TERMS))
    if "-" in QUERY:
        add(QUERY.replace("-", " "))
    if DEEPSEEK_TUI:
        for search in ("\"deepseek-tui\"", "DeepSeek TUI", "DeepSeek terminal UI", "deepseek tui in:name,description"):
            add(search)
    for topics, extra in TOPIC_SEARCHES:
        if TOPIC in topics:
            searches.extend(extra)
    return searches


def item_text(item):
    topics = item.get("topics") or []
    return (str(item.get("full_name") or "") + " " + str(item.get("description") or "") + " "
            + " ".join(str(topic) for topic in topics)).lower()


def relevant(item):
    if not FILTERED:
        return True
    text = item_text(item)
    if DEEPSEEK_TUI:
        return "deepseek" in text and any(word in text for word in ("tui", "terminal", "cli", "ratatui"))
    hits = sum(1 for term in TERMS if term in text)
    return hits >= (2 if len(TERMS) >= 2 else 1)


def ranking(item):
    text = item_text(item)
    stars = item.get("stargazers_count")
    score = min(stars if isinstance(stars, int) else 0, 50000)
    score += 45000 * sum(1 for term in TERMS if term in text)
    score += sum(points for term, points in TOPIC_POINTS.get(TOPIC, []) if term in text)
    return score


def fit(item):
    text = item_text(item)
    labels = []
    for keys, label in FIT_LABELS:
        for key in keys:
            if key in text and label not in labels:
                labels.append(label)
    return ",".join(labels[:4]) or "general_agent"


def get(url, headers):
    request = urllib.request.Request(url, headers=headers)
    with urllib.request.urlopen(request, timeout=12) as response:
        return response.read().decode("utf-8", "ignore")


def web_fallback(search):
    page = get(WEB_ROOT + "/search?" + urllib.parse.urlencode({"q": search, "type": "repositories"}), WEB_HEADERS)
    items, seen = [], set()
    for owner, name in re.findall(r"[\"'](?:/([A-Za-z0-9_.-]+)/([A-Za-z0-9_.-]+)/(?:star|unstar))[\"']", page):
        full_name = owner + "/" + name
        if full_name in seen or owner == "search":
            continue
        seen.add(full_name)
        item = {"full_name": full_name, "html_url": WEB_ROOT + "/" + full_name, "stargazers_count": None,
                "language": "", "updated_at": "", "description": FALLBACK_DESCRIPTION, "topics": ["web-fallback"]}
        if relevant(item):
            items.append(item)
            if len(items) >= 8:
                break
    return items


def main():
    items, seen, errors = [], set(), []

    def take(found):
        for item in found:
            full_name = item.get("full_name") if isinstance(item, dict) else None
            if full_name and full_name not in seen:
                seen.add(full_name)
                items.append(item)

    for search in search_list():
        address = API_ROOT + "/search/repositories?" + urllib.parse.urlencode({"q": search, "per_page": "8"})
        try:
            take(json.loads(get(address, API_HEADERS)).get("items") or [])
        except urllib.error.HTTPError as error:
            body = error.read().decode("utf-8", "ignore")
            errors.append("%s:HTTP%d:%s" % (search, error.code, body[:180]))
            if error.code in (403, 429):
                try:
                    take(web_fallback(search))
                except Exception as fallback_error:
                    errors.append("%s:web_fallback:%s:%s" % (search, type(fallback_error).__name__,
                                                             str(fallback_error)[:160]))
        except Exception as error:
            errors.append("%s:%s:%s" % (search, type(error).__name__, str(error)[:160]))
    items.sort(key=lambda item: -ranking(item))
    raw_count = len(items)
    observed = []
    if FILTERED:
        observed = items[:5]
        items = [item for item in items if relevant(item)]
    items.sort(key=lambda item: -ranking(item))
    minimum = 1 if FILTERED else 3
    print("query: " + QUERY)
    print("topic: " + TOPIC)
    print("source: GitHub Search API with GitHub web-search fallback; ranked by query relevance + stars")
    print("relevance_terms: " + (",".join(TERMS) if TERMS else "(none)"))
    print("quality: " + ("good" if len(items) >= minimum else "insufficient"))
    if errors:
        print("errors: " + "; ".join(errors[:4]))
    if observed and not items:
        names = [str(item.get("full_name")) for item in observed if item.get("full_name")]
        print("observed_candidates: " + "; ".join(names))
    for number, item in enumerate(items[:LIMIT], 1):
        stars = item.get("stargazers_count")
        description = re.sub(r"\r\n|\r|\n", " ", str(item.get("description") or "")).strip()[:180]
        print("%d. %s | stars=%s | lang=%s | updated=%s | fit=%s | url=%s | desc=%s | topics=%s" % (
            number, item.get("full_name") or "", "unknown" if stars is None else stars, item.get("language") or "",
            str(item.get("updated_at") or "")[:10], fit(item), item.get("html_url") or "", description,
            ",".join(str(topic) for topic in (item.get("topics") or [])[:6])))
    if len(items) < minimum:
        if raw_count > 0:
            print("github_repo_search_failed:相关结果不足;已丢弃不匹配查询词的候选,需要换 exact 关键词或打开网页继续观察")
        else:
            print("github_repo_search_failed:公开搜索结果不足;需要换关键词或稍后重试")


main()
