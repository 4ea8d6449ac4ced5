// Number text without printf: it must be what "%f" and "%d" have always written, byte for byte,
// because the parent reads these messages.
#include "protocol/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string fixed6(double value) {
    char text[kFixed6Max];
    return std::string(text, zb_put_fixed6(text, value));
}

std::string printfFixed6(double value) {
    char text[kFixed6Max + 8];
    snprintf(text, sizeof text, "%f", value);
    return text;
}

TEST(NumbersTest, Fixed6EdgeValuesAsPrintfWritesThem) {
    struct Case {
        double value;
        const char* want;  // nullptr: only compared with printf (too long to spell out)
    };
    const Case kCases[] = {
        {0.0, "0.000000"},
        {-0.0, "-0.000000"},
        {0.0000005, "0.000000"},  // just below one half of the last place in binary
        {-0.0000005, "-0.000000"},
        {0.0000015, "0.000002"},
        {0.0000025, "0.000003"},
        {412.5, "412.500000"},
        {-0.01, "-0.010000"},
        {1.0 / 3.0, "0.333333"},
        {2.0 / 3.0, "0.666667"},
        {1e15, "1000000000000000.000000"},
        {123456789.1234565, "123456789.123456"},  // the binary value lies below the tie
        {DBL_MIN, "0.000000"},
        {5e-324, "0.000000"},
        {-5e-324, "-0.000000"},
        {DBL_MAX, nullptr},
        {-DBL_MAX, nullptr},
        {1e300, nullptr},
        {std::nan(""), "nan"},
        {-std::nan(""), "-nan"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(printfFixed6(c.value));
        EXPECT_EQ(fixed6(c.value), printfFixed6(c.value));
        if (c.want) {
            EXPECT_EQ(fixed6(c.value), c.want);
        }
    }
    EXPECT_EQ(fixed6(DBL_MAX).size(), 316u);
    EXPECT_EQ(fixed6(-DBL_MAX).size(), 317u);
}

TEST(NumbersTest, Fixed6MatchesPrintfOverRandomDoubles) {
    std::mt19937_64 random(19);
    std::uniform_int_distribution<long> cents(-100000000, 100000000);
    for (int i = 0; i < 200000; ++i) {
        double value;
        if (i % 2 == 0) {
            // Any bit pattern: every exponent, subnormals, NaNs with payloads.
            const uint64_t bits = random();
            memcpy(&value, &bits, sizeof value);
        } else {
            // Prices as the broker sends them, where rounding ties would show.
            value = static_cast<double>(cents(random)) / (i % 3 == 0 ? 100.0 : 8192.0);
        }
        ASSERT_EQ(fixed6(value), printfFixed6(value)) << "bits of case " << i;
    }
}

TEST(NumbersTest, Fixed6MatchesPrintfOverTheIntegerRange) {
    // Values written with integers alone (below 2^64 millionths), around the edges of that range,
    // and exact ties (odd multiples of 1/128 have a 5 in the seventh place).
    std::mt19937_64 random(191);
    const double kEdges[] = {
        18446744073709.551615, 18446744073709.55, 18446744073709.56, 4503599627370495.5,
        4503599627370496.0,    0.0078125,         0.0234375,         1e-7,
        4.9999999999e-7,       5.0000000001e-7};
    for (double edge : kEdges) {
        EXPECT_EQ(fixed6(edge), printfFixed6(edge));
        EXPECT_EQ(fixed6(-edge), printfFixed6(-edge));
        EXPECT_EQ(fixed6(std::nextafter(edge, 0.0)), printfFixed6(std::nextafter(edge, 0.0)));
        EXPECT_EQ(fixed6(std::nextafter(edge, 1e300)), printfFixed6(std::nextafter(edge, 1e300)));
    }
    std::uniform_int_distribution<int> exponents(1023 - 40, 1023 + 46);
    for (int i = 0; i < 200000; ++i) {
        double value;
        if (i % 2 == 0) {
            const uint64_t bits = (random() & ((1ULL << 52) - 1)) |
                                  (static_cast<uint64_t>(exponents(random)) << 52) |
                                  (static_cast<uint64_t>(i % 4 == 0) << 63);
            memcpy(&value, &bits, sizeof value);
        } else {
            value = static_cast<double>(static_cast<int64_t>(random() % 2000000000000LL) * 2 + 1) /
                    128.0;
        }
        ASSERT_EQ(fixed6(value), printfFixed6(value)) << "case " << i;
    }
}

TEST(NumbersTest, IntegersAsPrintfWritesThem) {
    const long long kCases[] = {0, 1, -1, 100, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN};
    for (long long value : kCases) {
        char text[kIntegerMax];
        char want[32];
        snprintf(want, sizeof want, "%lld", value);
        EXPECT_EQ(std::string(text, zb_put_integer(text, value)), want);
    }
    std::string line = "q:";
    zb_append_integer(line, -42);
    zb_append_fixed6(line, 1.5);
    EXPECT_EQ(line, "q:-421.500000");
}

// Whole share counts are written as "%d" wrote them; fractions with up to six decimals.
TEST(NumbersTest, SharesWholeAsBeforeFractionsWithoutTrailingZeros) {
    const struct {
        double shares;
        const char* want;
    } kCases[] = {
        {10, "10"},
        {0, "0"},
        {-0.0, "0"},
        {-5, "-5"},
        {2147483647.0, "2147483647"},
        {-2147483648.0, "-2147483648"},
        {0.5, "0.5"},
        {9.5, "9.5"},
        {2.7, "2.7"},
        {-2.7, "-2.7"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333"},
        {0.0000004, "0"},   // below half a millionth
        {-0.0000004, "0"},  // never "-0"
        {2.9999996, "3"},   // rounds to the whole number
        {0.000001, "0.000001"},
        {123456.25, "123456.25"},
        {std::nan(""), "0"},  // the book never holds one; the line stays JSON
        {HUGE_VAL, "0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(zb_shares_text(c.shares), c.want);
    }
    // Every whole number of 32 bits reads exactly as "%d".
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        const int32_t whole = static_cast<int32_t>(random());
        EXPECT_EQ(zb_shares_text(whole), std::to_string(whole));
    }
    std::string line = "q:";
    zb_append_shares(line, 0.25);
    EXPECT_EQ(line, "q:0.25");
}

}  // namespace
