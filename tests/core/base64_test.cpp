/*
 * Checks base64 both ways: known pairs, a round trip of all byte values, and malformed texts that
 * must be refused.
 */
#include <gtest/gtest.h>

#include "base/base64.h"

namespace vistelo {
namespace {

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
    // The bytes FB FF BF yield only + and /, the two symbols outside letters and digits.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {std::string("\0", 1), "AA=="}, {"ab", "YWI="},
        {"abc", "YWJj"}, {"\xFB\xFF\xBF", "+/+/"},       {"hello!?", "aGVsbG8hPw=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_base64(bytes), text);
        auto back = decode_base64(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(std::string(back->begin(), back->end()), bytes) << text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    auto back = decode_base64(encode_base64(all));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), all);
}

// Covers wrong lengths, misplaced padding, data after padding and foreign characters; "YWJ\n" has
// a valid length, so only its newline condemns it.
TEST(Base64, RefusesWhatIsNotBase64) {
    for (const char* bad :
         {"A", "AAA", "AA=A", "=AAA", "A===", "AA==AAAA", "YW-j", "YW j", "YWJ\n"})
        EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace vistelo
