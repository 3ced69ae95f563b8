#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/alphabet_codec.h"
#include "core/base64.h"

namespace {

// Random byte strings of every length up to 300, zero bytes included, read
// back unchanged through both codecs (base-32 may add one zero byte from
// its fill bits, as record keys rely on).
TEST(CodecRoundTripTest, EveryLengthAndByte) {
    std::mt19937 rng(4648);
    for (size_t n = 0; n <= 300; ++n) {
        for (int round = 0; round < 4; ++round) {
            std::string bytes(n, '\0');
            for (char &c : bytes)
                c = static_cast<char>(rng());
            const std::string coded = EncodeBase64(bytes.data(), n);
            std::vector<unsigned char> back(DecodeBase64Capacity(coded.size()));
            ASSERT_EQ(DecodeBase64(back.data(), back.size(), coded.data(), coded.size()), static_cast<ptrdiff_t>(n));
            EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<ptrdiff_t>(n)), bytes) << n;

            const std::string coded32 = EncodeBase32(bytes.data(), n);
            auto [decoded, count] = DecodeBase32(coded32.c_str());
            ASSERT_GE(count, n);
            ASSERT_LE(count, n + 1);
            const std::string back32(reinterpret_cast<const char *>(decoded.Get()), count);
            EXPECT_EQ(back32.substr(0, n), bytes) << n;
            if (count > n) {
                EXPECT_EQ(back32[n], '\0');
            }
        }
    }
}

}  // namespace
