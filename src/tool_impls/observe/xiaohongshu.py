# platform_trends for Xiaohongshu: the heat figures its public desktop pages
# show, with the words before each figure as the topic. Values between double
# at-signs are filled in by the tool before the program runs.
import html
import re
import urllib.parse
import urllib.request

QUERY = @@query@@
SITE_ROOT = @@xiaohongshu_root@@

HEADERS = {"User-Agent": "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/537.36 Chrome/125 Safari/537.36"}
SOURCES = [
    ("xhs_explore", SITE_ROOT + "/explore"),
    ("xhs_search_hot", SITE_ROOT + "/search_result?keyword=" + urllib.parse.quote("热门话题")),
]
CHANNEL_BAR = "推荐 穿搭 美食 彩妆 影视 职场 情感 家居 游戏 旅行 健身 视频"
NOISE_WORDS = ("沪ICP", "营业执照", "许可证", "举报", "电话", "关于我们", "创作中心", "业务合作", "通知", "发布", "直播",
               "©", "地址")
HEAT_WORD = re.compile(r"[0-9]+(?:\.[0-9]+)?万?")
LEADING_WORD = re.compile(r"^(?:更多|推荐|发现|全部|图文|视频|用户)\s+")


def fetch(url):
    request = urllib.request.Request(url, headers=HEADERS)
    with urllib.request.urlopen(request, timeout=15) as response:
        return response.read().decode("utf-8", "ignore")


def page_text(page):
    page = re.sub(r"<(script|style)\b.*?</\1\s*>", "", page, flags=re.I | re.S)
    page = html.unescape(re.sub(r"<[^>]*>", " ", page))
    return re.sub(r"\s+", " ", page)


def heat_value(word):
    try:
        return float(word[:-1]) * 10000 if word.endswith("万") else float(word)
    except ValueError:
        return 0


def key_of(context, length):
    return re.sub(r"\s+", "", context)[-length:]


def candidates(text):
    if CHANNEL_BAR in text:
        text = text.split(CHANNEL_BAR, 1)[1]
    words = text.split()
    found, seen = [], set()
    for index, word in enumerate(words):
        if not HEAT_WORD.fullmatch(word):
            continue
        context = " ".join(words[max(0, index - 6):index]).strip(" -_|")
        if len(context) < 6 or any(noise in context for noise in NOISE_WORDS):
            continue
        context = LEADING_WORD.sub("", context, count=1)
        key = key_of(context, 28)
        if key in seen:
            continue
        seen.add(key)
        found.append({"context": context, "heat": word, "value": heat_value(word)})
    return sorted(found, key=lambda candidate: -candidate["value"])


def main():
    taken, errors = [], []
    for name, address in SOURCES:
        try:
            for candidate in candidates(page_text(fetch(address)))[:18]:
                taken.append(dict(candidate, source=name, url=address))
        except Exception as error:
            errors.append(name + ":" + type(error).__name__ + ":" + str(error)[:120])
    merged, seen = [], set()
    for candidate in sorted(taken, key=lambda candidate: -candidate["value"]):
        key = key_of(candidate["context"], 30)
        if key not in seen:
            seen.add(key)
            merged.append(candidate)
    print("query: " + QUERY)
    print("source: xiaohongshu public desktop pages; metric: page visible heat/count, not official weekly ranking")
    print("quality: " + ("good" if len(merged) >= 8 else "insufficient"))
    if errors:
        print("errors: " + "; ".join(errors))
    for number, candidate in enumerate(merged[:15], 1):
        print("%d. %s | heat=%s | source=%s | url=%s" % (
            number, candidate["context"], candidate["heat"], candidate["source"], candidate["url"]))
    if len(merged) < 8:
        print("fallback_needed:公开网页版候选不足;需要登录小红书或打开页面继续核验")


main()
