# Build settings: values a packager may change without touching code.
set(KELO_VERSION "0.1.1-beta.3" CACHE STRING "Version the program reports")
# The maker's update origin, set when packaging: https, no trailing "/".
set(KELO_UPDATE_SITE_ROOT "https://updates.kelo.invalid" CACHE STRING "Update site origin (https, no trailing /)")
if(NOT KELO_UPDATE_SITE_ROOT MATCHES "^https://" OR KELO_UPDATE_SITE_ROOT MATCHES "/$")
  message(FATAL_ERROR "KELO_UPDATE_SITE_ROOT must begin with \"https://\" and must not end with \"/\" "
                      "(got \"${KELO_UPDATE_SITE_ROOT}\")")
endif()

# Base URLs of the built-in provider kinds (no trailing "/").
set(KELO_DEEPSEEK_BASE_URL "https://api.deepseek.com" CACHE STRING "DeepSeek API root")
set(KELO_QWEN_BASE_URL "https://dashscope.aliyuncs.com/compatible-mode/v1" CACHE STRING
    "DashScope OpenAI-compatible base URL")
set(KELO_ARK_BASE_URL "https://ark.cn-beijing.volces.com/api/v3" CACHE STRING "Volcano Ark base URL")
set(KELO_OPENAI_BASE_URL "https://api.openai.com/v1" CACHE STRING
    "OpenAI API base URL, also the fallback of OpenAI-compatible providers")

# The sites the media tool searches and plays from (https, no trailing "/").
set(KELO_BILIBILI_SEARCH_SITE "https://search.bilibili.com" CACHE STRING "Bilibili search site origin")
set(KELO_BILIBILI_VIDEO_SITE "https://www.bilibili.com" CACHE STRING "Bilibili video site origin")
set(KELO_YOUTUBE_SITE "https://www.youtube.com" CACHE STRING "YouTube site origin")
foreach(site KELO_BILIBILI_SEARCH_SITE KELO_BILIBILI_VIDEO_SITE KELO_YOUTUBE_SITE)
  if(NOT ${site} MATCHES "^https://" OR ${site} MATCHES "/$")
    message(FATAL_ERROR "${site} must begin with \"https://\" and must not end with \"/\" (got \"${${site}}\")")
  endif()
endforeach()

# Where a developer keeps the engine when KELO_ENGINE_DIR is not set: by
# default a checkout beside this repository.
get_filename_component(KELO_ENGINE_DEV_DIR_DEFAULT "${PROJECT_SOURCE_DIR}/../kelo-engine" ABSOLUTE)
set(KELO_ENGINE_DEV_DIR "${KELO_ENGINE_DEV_DIR_DEFAULT}" CACHE STRING
    "Engine folder used when KELO_ENGINE_DIR is not set (absolute)")
if(NOT IS_ABSOLUTE "${KELO_ENGINE_DEV_DIR}")
  message(FATAL_ERROR "KELO_ENGINE_DEV_DIR must be an absolute path (got \"${KELO_ENGINE_DEV_DIR}\")")
endif()

# Sites the web observation programs read (scheme and host, no trailing "/").
set(KELO_DUCKDUCKGO_ROOT "https://html.duckduckgo.com" CACHE STRING "First web search engine (HTML search page)")
set(KELO_BING_ROOT "https://www.bing.com" CACHE STRING "Second web search engine")
set(KELO_XIAOHONGSHU_ROOT "https://www.xiaohongshu.com" CACHE STRING "Xiaohongshu public pages")
set(KELO_BILIBILI_API_ROOT "https://api.bilibili.com" CACHE STRING "Bilibili search-square interface")
set(KELO_BILIBILI_SEARCH_ROOT "https://s.search.bilibili.com" CACHE STRING "Bilibili hot-word interface")
set(KELO_GITHUB_API_ROOT "https://api.github.com" CACHE STRING "GitHub REST API")
set(KELO_GITHUB_WEB_ROOT "https://github.com" CACHE STRING "GitHub web pages")

# Where the outside-agent discovery looks for install sources (scheme and
# host, no trailing "/"); the GitHub search uses KELO_GITHUB_API_ROOT.
set(KELO_NPM_REGISTRY_ROOT "https://registry.npmjs.org" CACHE STRING "npm registry")
set(KELO_NPM_SITE_ROOT "https://www.npmjs.com" CACHE STRING "npm web site (package pages)")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
