# browser_observe: searches two engines or reads one page, printing one
# "key: value" line per fact. Values between double at-signs are filled in by
# the tool before the program runs (as JSON string literals or integers).
import codecs
import gzip
import html
import re
import urllib.error
import urllib.parse
import urllib.request
import zlib

URL = @@url@@
QUERY = @@query@@
MODE = @@mode@@
LIMIT = @@limit@@
CURRENT_YEAR = @@current_year@@
THAI_YEAR = @@thai_year@@
DUCKDUCKGO_ROOT = @@duckduckgo_root@@
BING_ROOT = @@bing_root@@

HEADERS = {
    "User-Agent": "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/537.36 Chrome/125 Safari/537.36 Kelo/1.0",
    "Accept-Language": "zh-CN,zh;q=0.9,en;q=0.8",
    "Accept-Encoding": "identity",
}

# Links into the engines themselves (result pages, ads, sign-in) are no answer.
ENGINE_HOSTS = ("duckduckgo.com", "bing.com", "microsoft.com", "go.microsoft.com")
OFFICIAL_HOSTS = (".go.th", "mol.go.th", "labour.go.th", "doe.go.th", "bot.or.th", "set.or.th",
                  "sge.com.cn", ".gov.cn", ".gov", "official")
AUTHORITY_TERMS = ("ministry", "department", "labour", "labor", "exchange", "traders association",
                   "协会", "交易所", "劳动部", "劳工部", "金商公会")
MEDIA_HOSTS = ("news", "reuters", "apnews", "bloomberg", "cnbc", "nikkei", "scmp")
MARKET_TERMS = ("price", "行情", "价格", "报价", "calculator", "market")
CURRENT_HINTS = ("today", "current", "live", "last updated", "updated", "as-of", "as of", "实时", "今日",
                 "今天", "更新时间", "更新于", "访问时间", "ล่าสุด")
STALE_YEARS = ("2025", "2024", "2023", "2022")
FRESH_WORDS = ("today", "current", "latest", "实时", "今日", "今天", "最新", "as-of", "source", "来源",
               "公告", "官方")
NUMERIC_TERMS = ("价格", "报价", "行情", "走势", "金价", "黄金", "原油", "油价", "汇率", "股价", "薪资", "工资",
                 "日薪", "月薪", "salary", "wage", "price", "today", "current", "ล่าสุด", "ค่าจ้าง")


def charset_candidates(content_type, body):
    head = content_type + " " + body[:4096].decode("ascii", "ignore")
    named = re.search(r"charset\s*=\s*[\"']?([A-Za-z0-9_-]+)", head, re.I)
    names = ([named.group(1)] if named else []) + ["utf-8", "gb18030", "big5", "latin-1"]
    usable = []
    for name in names:
        name = name.lower()
        if name in usable:
            continue
        try:
            codecs.lookup(name)
        except LookupError:
            continue
        usable.append(name)
    return usable


def decode_score(text):
    controls = sum(1 for ch in text[:2000] if ord(ch) < 32 and ch not in "\n\r\t")
    return text.count("\ufffd") + controls


def decode_body(content_type, body):
    best = None
    for name in charset_candidates(content_type, body):
        text = body.decode(name, "replace")
        score = decode_score(text)
        if score == 0:
            return text
        if best is None or score < best[0]:
            best = (score, text)
    return best[1]


def unpack(encoding, body):
    encoding = (encoding or "").strip().lower()
    if encoding == "gzip":
        return gzip.decompress(body)
    if encoding == "deflate":
        return zlib.decompress(body)
    return body


def fetch(url, timeout, byte_limit):
    request = urllib.request.Request(url, headers=HEADERS)
    with urllib.request.urlopen(request, timeout=timeout) as response:
        body = unpack(response.headers.get("Content-Encoding"), response.read(byte_limit))
        content_type = response.headers.get("Content-Type") or ""
        status = getattr(response, "status", None) or 200
        return decode_body(content_type, body), response.geturl(), status, content_type


def error_text(error):
    try:
        body = unpack(error.headers.get("Content-Encoding"), error.read(1200000))
        return decode_body(error.headers.get("Content-Type") or "", body)
    except Exception:
        return str(error)


def flatten(fragment):
    text = re.sub(r"<[^>]*>", " ", fragment)
    return re.sub(r"\s+", " ", html.unescape(text)).strip()


def visible_text(page):
    page = re.sub(r"<(script|style|noscript)\b.*?</\1\s*>", "", page, flags=re.I | re.S)
    return flatten(page)


def page_title(page):
    found = re.search(r"<title\b[^>]*>(.*?)</title\s*>", page, re.I | re.S)
    return flatten(found.group(1))[:140] if found else ""


def query_value(url, key):
    values = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get(key)
    return values[0] if values else None


def clean_href(href, base):
    href = html.unescape(href).strip()
    if href.startswith("/url?"):
        href = query_value(href, "q") or query_value(href, "url") or ""
    if "uddg=" in href:
        href = query_value(href, "uddg") or href
    href = urllib.parse.urljoin(base, href)
    return href if href.startswith(("http://", "https://")) else ""


def host_of(url):
    return (urllib.parse.urlsplit(url).hostname or "").lower()


def extract_links(page, base, limit):
    links, seen = [], set()
    pattern = r"<a\b[^>]*?\bhref\s*=\s*(?:\"([^\"]*)\"|'([^']*)')[^>]*>(.*?)</a\s*>"
    for found in re.finditer(pattern, page, re.I | re.S):
        url = clean_href(found.group(1) if found.group(1) is not None else found.group(2), base)
        if not url or url in seen or any(part in host_of(url) for part in ENGINE_HOSTS):
            continue
        anchor = flatten(found.group(3))
        if len(anchor) < 2:
            continue
        seen.add(url)
        links.append((anchor[:140], url))
        if len(links) >= limit:
            break
    return links


def first_match(rules, fallback):
    for words, text, label in rules:
        if any(word in text for word in words):
            return label
    return fallback


def source_kind(anchor, url):
    host = host_of(url)
    text = (anchor + " " + host + " " + url).lower()
    return first_match(((OFFICIAL_HOSTS, host, "official"), (AUTHORITY_TERMS, text, "authority"),
                        (MEDIA_HOSTS, host, "media"), (MARKET_TERMS, text, "market_data")), "general_web")


def freshness(text):
    text = text.lower()
    return first_match((((CURRENT_YEAR, THAI_YEAR), text, "current"), (CURRENT_HINTS, text, "current_hint"),
                        (STALE_YEARS, text, "stale_or_historical")), "unknown")


def link_score(engine, anchor, url):
    text = (anchor + " " + url).lower()
    score = 0
    if CURRENT_YEAR in text:
        score += 80
    if THAI_YEAR in text:
        score += 80
    score += 18 * sum(1 for word in FRESH_WORDS if word in text)
    score += {"official": 70, "authority": 45, "market_data": 20}.get(source_kind(anchor, url), 0)
    if any(term in text for term in AUTHORITY_TERMS):
        score += 35
    score -= 50 * sum(1 for year in ("2024", "2023", "2022") if year in text and CURRENT_YEAR != year)
    if "2025" in text and CURRENT_YEAR != "2025":
        score -= 20
    if engine == "duckduckgo":
        score += 3
    return score


def search():
    if not QUERY.strip():
        print("browser_observe_failed:query/url 不能为空")
        return
    targets = [
        ("duckduckgo", DUCKDUCKGO_ROOT + "/html/?" + urllib.parse.urlencode({"q": QUERY})),
        ("bing", BING_ROOT + "/search?" + urllib.parse.urlencode({"q": QUERY, "setlang": "zh-CN", "mkt": "zh-CN"})),
    ]
    gathered, seen, errors = [], set(), []
    for label, address in targets:
        try:
            page, final_url, _, _ = fetch(address, 14, 1200000)
            for anchor, url in extract_links(page, final_url, LIMIT):
                if url not in seen:
                    seen.add(url)
                    gathered.append((label, anchor, url))
        except Exception as error:
            errors.append(label + ":" + type(error).__name__ + ":" + str(error)[:120])
    kept = sorted(gathered, key=lambda link: -link_score(*link))[:LIMIT]
    print("schema: kelo.browser_observe.v1")
    print("mode: search")
    print("query: " + QUERY)
    print("source_engines: duckduckgo,bing")
    print("quality: " + ("good" if len(kept) >= 3 else "insufficient"))
    if errors:
        print("search_errors: " + "; ".join(errors[:4]))
    for number, (label, anchor, url) in enumerate(kept, 1):
        print("%d. %s | engine=%s | source_kind=%s | freshness_hint=%s | score=%d | url=%s" % (
            number, anchor, label, source_kind(anchor, url), freshness(anchor + " " + url),
            link_score(label, anchor, url), url))
    # Price and number questions need the page text itself, not only links.
    reads = 4 if any(term in QUERY.lower() for term in NUMERIC_TERMS) else 2
    print("auto_read_count: %d" % min(reads, len(kept)))
    for number, (label, anchor, url) in enumerate(kept[:reads], 1):
        try:
            text = visible_text(fetch(url, 8, 800000)[0])
        except Exception as error:
            print("read[%d]_skip:%s" % (number, type(error).__name__))
            continue
        if len(text) >= 120:
            print("read[%d]_url: %s" % (number, url))
            print("read[%d]_source_kind: %s" % (number, source_kind(anchor, url)))
            print("read[%d]_freshness: %s" % (number, freshness(text)))
            print("read[%d]_excerpt: %s" % (number, text[:700]))
    if len(kept) < 3:
        print("browser_observe_failed:搜索候选不足;需要换关键词、改用 browser_dom_observe 或登录网页继续核验")


def read(mode, target):
    try:
        page, final_url, status, content_type = fetch(target, 14, 1200000)
        title = page_title(page)
        text = visible_text(page)
        links = extract_links(page, final_url, LIMIT)
    except urllib.error.HTTPError as error:
        print("browser_observe_failed:HTTP%d:%s" % (error.code, error_text(error)[:160]))
        return
    except Exception as error:
        print("browser_observe_failed:%s:%s" % (type(error).__name__, str(error)[:180]))
        return
    lowered_type = content_type.lower()
    good = (len(text) >= 240 or len(links) >= 3) and ("text/html" in lowered_type or not content_type or links)
    print("schema: kelo.browser_observe.v1")
    print("mode: " + mode)
    if QUERY:
        print("query: " + QUERY)
    print("source_url: " + target)
    print("final_url: " + final_url)
    print("status_code: %d" % status)
    print("content_type: " + content_type[:80])
    print("title: " + (title or "(untitled)"))
    print("quality: " + ("good" if good else "insufficient"))
    if text:
        print("text_excerpt: " + text[:1400])
    for number, (anchor, url) in enumerate(links, 1):
        print("%d. %s | url=%s" % (number, anchor, url))
    if not good:
        print("browser_observe_failed:可读内容或链接不足;可能需要登录、动态渲染或换关键词/URL")


def main():
    mode = MODE if MODE in ("read", "search", "open") else "search"
    target = URL.strip()
    if mode == "search" or not target:
        search()
    elif not target.startswith(("https://", "http://")):
        print("browser_observe_failed:URL 必须是 http/https")
    else:
        read(mode, target)


main()
