/*
 * Holds the two Chinese texts that looks_like_html joins when it replaces a page.
 */
#include "common/html_filter_texts.h"

namespace kelo::html_filter_texts {

const std::string_view page_notice =
    "抓到的是网页 HTML/JS 源码,不是可直接回答的可读数据(title:{})。不要原样输出源码。请换策略:用浏览器观察页面/使用站内搜索或公开搜索结果/若需要登录则告诉用户需要登录后再查。";
const std::string_view unknown_page = "未知页面";

} // namespace kelo::html_filter_texts
