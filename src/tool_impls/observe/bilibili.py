# platform_trends for Bilibili: the first of its public trending interfaces
# that answers. Values between double at-signs are filled in by the tool
# before the program runs.
import json
import urllib.request

QUERY = @@query@@
API_ROOT = @@bilibili_api_root@@
SEARCH_ROOT = @@bilibili_search_root@@

HEADERS = {
    "User-Agent": "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/537.36 Chrome/125 Safari/537.36",
    "Referer": "https://www.bilibili.com/",
}
SOURCES = [
    ("bilibili_search_square", API_ROOT + "/x/web-interface/search/square?limit=20", ("data", "trending", "list")),
    ("bilibili_hotword", SEARCH_ROOT + "/main/hotword", ("list",)),
]


def fetch(url):
    request = urllib.request.Request(url, headers=HEADERS)
    with urllib.request.urlopen(request, timeout=12) as response:
        return response.read().decode("utf-8", "ignore")


def member(value, key):
    return value.get(key) if isinstance(value, dict) else None


def first_present(item, keys):
    for key in keys:
        value = member(item, key)
        if value is not None and value != "":
            return value
    return ""


def source_lines(name, address, levels):
    items = json.loads(fetch(address))
    for level in levels:
        items = member(items, level)
    items = items if isinstance(items, list) else []
    lines = ["source: " + name, "quality: " + ("good" if len(items) >= 8 else "insufficient")]
    for number, item in enumerate(items[:15], 1):
        lines.append("%d. %s | heat=%s | source=%s | url=%s" % (
            number, first_present(item, ("show_name", "keyword")), first_present(item, ("heat_score", "score")),
            name, address))
    return lines


def main():
    print("query: " + QUERY)
    for name, address, levels in SOURCES:
        try:
            lines = source_lines(name, address, levels)
        except Exception as error:
            print("platform_source_error:%s:%s:%s" % (name, type(error).__name__, str(error)[:120]))
            continue
        print("\n".join(lines))
        return
    # No source answered: nothing was observed, so the call must not pass.
    print("quality: insufficient")


main()
