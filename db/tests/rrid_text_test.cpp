#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "db/rrid.h"

namespace {

TEST(RRIDText, EncodeDecodeRoundTripAndLength) {
    const std::tuple<uint32_t, uint32_t, uint16_t> cases[] = {
        {0, 0, 0}, {1, 1, 1}, {0xFFFFFF, 0xFFFFFFFF, 0xFFFF}, {0x123456, 42, 0x8000}, {7, 0x7FFFFFFF, 1},
    };
    for (auto [site, block, seq] : cases) {
        const std::string text = RRID::Encode(site, block, seq);
        ASSERT_EQ(text.size(), RRID::TextLength());
        uint32_t s = 9, b = 9;
        uint16_t q = 9;
        ASSERT_TRUE(RRID::Decode(text, s, b, q)) << text;
        EXPECT_EQ(std::tie(s, b, q), std::tie(site, block, seq));
    }
    // Only the low 24 bits of the site enter a key.
    uint32_t s, b;
    uint16_t q;
    ASSERT_TRUE(RRID::Decode(RRID::Encode(0xAB123456, 5, 6), s, b, q));
    EXPECT_EQ(s, 0x123456u);
}

// The highest-key query and the id counter rely on keys sorting like the
// (site, block, sequence) tuples they encode.
TEST(RRIDText, ByteOrderOfTextsIsTupleOrder) {
    std::mt19937 gen(12345);
    std::uniform_int_distribution<uint32_t> any;
    for (int i = 0; i < 2000; ++i) {
        // Small ranges too, so equal parts occur and the next part decides.
        auto pick = [&](uint32_t mask) { return (i % 2) ? any(gen) & 3 & mask : any(gen) & mask; };
        const auto a = std::make_tuple(pick(0xFFFFFF), pick(0xFFFFFFFF), uint16_t(pick(0xFFFF)));
        const auto b = std::make_tuple(pick(0xFFFFFF), pick(0xFFFFFFFF), uint16_t(pick(0xFFFF)));
        const std::string ta = RRID::Encode(std::get<0>(a), std::get<1>(a), std::get<2>(a));
        const std::string tb = RRID::Encode(std::get<0>(b), std::get<1>(b), std::get<2>(b));
        ASSERT_EQ(a < b, ta < tb) << ta << " " << tb;
        ASSERT_EQ(a == b, ta == tb);
    }
}

TEST(RRIDText, DecodeRefusesTextsThatAreNoCleanKey) {
    const std::string good = RRID::Encode(1, 2, 3);
    std::string lower = good;
    lower[14] = 'a';
    std::string outside = good;
    outside[3] = 'W';  // past the alphabet's last symbol V
    std::string padded = good;
    padded[14] = '1';  // the last symbol carries 2 data bits and 3 zero padding bits
    const std::string refused[] = {"", good.substr(0, 14), good + "0", lower, outside, padded,
                                   std::string(15, ' ')};
    for (const auto &text : refused) {
        uint32_t s = 77, b = 77;
        uint16_t q = 77;
        EXPECT_FALSE(RRID::Decode(text, s, b, q)) << "'" << text << "'";
        EXPECT_EQ(s, 77u);
    }
}

TEST(RRIDText, LowestAndHighestBracketEveryKeyOfTheSite) {
    const uint32_t site = RRID::SiteNumber();
    const std::string lo = RRID::LowestText(), hi = RRID::HighestText();
    for (auto [b, q] : {std::pair<uint32_t, uint16_t>{1, 1}, {0x7FFFFFFF, 0xFFFF}, {0, 1}}) {
        const std::string key = RRID::Encode(site, b, q);
        EXPECT_LE(lo, key);
        EXPECT_GE(hi, key);
    }
    EXPECT_GT(lo, RRID::Encode(site - 1, 0xFFFFFFFF, 0xFFFF));
    EXPECT_LT(hi, RRID::Encode(site + 1, 0, 0));
}

}  // namespace
