# agent_discover's remote lookup: the npm registry's latest release of the
# name, then up to five GitHub repositories for it. Standard library only.
# Values between double at-signs are filled in by the tool before the
# program runs, each as a JSON literal. The npm lookup runs first, so the
# list always begins with exactly one "npm" record.
import json, urllib.error, urllib.parse, urllib.request
name=@@name@@
NPM_REGISTRY=@@npm_registry@@
NPM_SITE=@@npm_site@@
GITHUB_API=@@github_api@@
out=[]


def fetch(url, timeout=8):
    request = urllib.request.Request(url, headers={"User-Agent": "Kelo/1.0", "Accept": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read().decode("utf-8", "ignore"))


def error_text(error):
    return type(error).__name__ + ":" + str(error)[:120]


def package_path(package):
    return urllib.parse.quote(package, safe="@/")


try:
    package = fetch(NPM_REGISTRY + "/" + package_path(name) + "/latest", 8)
    package_name = package.get("name") or name
    out.append({
        "kind": "npm",
        "name": package_name,
        "version": package.get("version") or "",
        "description": (package.get("description") or "")[:220],
        "url": NPM_SITE + "/package/" + package_path(package_name),
        "install": "npm install -g " + package_name,
    })
except Exception as error:
    out.append({"kind": "npm", "name": name, "status": "not_found_or_unavailable", "error": error_text(error)})

try:
    query = urllib.parse.urlencode({"q": name + " agent", "per_page": "5"})
    answer = fetch(GITHUB_API + "/search/repositories?" + query, 10)
    for item in (answer.get("items") or [])[:5]:
        out.append({
            "kind": "github_repo",
            "name": item.get("full_name") or "",
            "url": item.get("html_url") or "",
            "stars": item.get("stargazers_count") or 0,
            "updated_at": (item.get("updated_at") or "")[:10],
            "language": item.get("language") or "",
            "description": (item.get("description") or "")[:220],
            "install": "read README from official repo before install",
        })
except Exception as error:
    out.append({"kind": "github_repo", "name": name, "status": "search_unavailable", "error": error_text(error)})

print(json.dumps(out, ensure_ascii=False))
