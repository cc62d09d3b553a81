#include "platform/curl_library.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

// The libcurl the program loads binds and starts; a library that is not
// there, or one that lacks libcurl's functions, fails with the reason.
TEST(CurlLibrary, LoadsTheProgramsLibraryAndSaysWhyAnotherFails) {
    const Result<CurlLibrary>& curl = curl_library();
    ASSERT_TRUE(curl.ok()) << curl.error().text;
    CURL* easy = curl->easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(curl->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    curl->easy_cleanup(easy);
    EXPECT_EQ(&curl_library(), &curl) << "loaded once";

    const Result<CurlLibrary> absent = load_curl_library("libcurl.so.0");
    ASSERT_FALSE(absent.ok());
    EXPECT_TRUE(absent.error().text.starts_with("http: cannot load libcurl: ")) << absent.error().text;
    EXPECT_NE(absent.error().text.find("libcurl.so.0"), std::string::npos) << absent.error().text;

    const Result<CurlLibrary> other = load_curl_library("libc.so.6");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().text, "http: libcurl lacks curl_global_init");
}

} // namespace
} // namespace kelo
