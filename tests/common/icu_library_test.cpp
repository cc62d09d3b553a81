#include "common/icu_library.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

// The ICU built against binds; a library that is not there, or one that
// lacks ICU's functions, fails with the reason, which the line shown quotes.
TEST(IcuLibrary, LoadsTheBuiltAgainstLibraryAndSaysWhyAnotherFails) {
    const Result<IcuLibrary> icu = load_icu_library(k_icu_soname);
    ASSERT_TRUE(icu.ok()) << icu.error().text;
    UErrorCode status = U_ZERO_ERROR;
    UChar lowered[1] = {};
    const UChar sigma[] = {0x03A3};
    EXPECT_EQ(icu->to_lower(lowered, 1, sigma, 1, "", &status), 1);
    EXPECT_EQ(lowered[0], 0x03C3);

    const Result<IcuLibrary> absent = load_icu_library("libicuuc.so.0");
    ASSERT_FALSE(absent.ok());
    EXPECT_NE(absent.error().text.find("libicuuc.so.0"), std::string::npos) << absent.error().text;
    const Result<IcuLibrary> other = load_icu_library("libc.so.6");
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().text.find("u_strFromUTF8"), std::string::npos) << other.error().text;

    const std::string line = icu_missing_line(absent.error());
    EXPECT_NE(line.find(absent.error().text), std::string::npos);
    EXPECT_EQ(line.back(), '\n');
}

} // namespace
} // namespace kelo
