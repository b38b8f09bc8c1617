/*
 * Checks the locale-independent number text helpers. Formatting and scanning must use a decimal
 * point even under a decimal-comma locale, long output must come back whole, and whole-string
 * parsing must reject empty text or anything left over. The CommaLocale fixture changes the
 * process-wide C locale in SetUp and sets it to "C" again in TearDown.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/number_text.h"

namespace {

using namespace korvala::platform;

// Switches the process to a locale whose decimal separator is a comma, as
// a desktop session in Germany would, and back afterwards.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Locale names differ between systems, so the first name that setlocale accepts is used;
        // French also writes a decimal comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name)) {
                active_ = true;
                break;
            }
        }
        if (!active_)
            GTEST_SKIP() << "no locale with a decimal comma is installed";
        char buf[16];
        // Shows that the switch reached the C library's own printf, whose output the helpers must
        // not follow.
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5") << "the locale did not take effect";
    }
    // Sets the plain C locale rather than whatever locale was active before SetUp.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    bool active_ = false;
};

TEST_F(CommaLocale, FormattingAlwaysWritesAPoint) {
    // The double nearest -1.005 lies just below it, so two decimals give -1.00, not -1.01.
    EXPECT_EQ(formatText("%d %lf %.2f", 3, 0.25, -1.005), "3 0.250000 -1.00");
    EXPECT_EQ(formatFixed(1234.5), "1234.500000");
    // -0.125 is exact in binary, and this tie rounds to the even digit, giving -0.12.
    EXPECT_EQ(formatFixed(-0.125, 2), "-0.12");
    // formatRoundTrip text must parse back to the same double (checked below), yet 0.1 still comes
    // out as just "0.1".
    EXPECT_EQ(formatRoundTrip(0.1), "0.1");
}

TEST_F(CommaLocale, ParsingAlwaysReadsAPoint) {
    double a = 0, b = 0;
    int n = 0;
    EXPECT_EQ(scanText("7 1.5 -2.25", "%d %lf %lf", &n, &a, &b), 3);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, -2.25);
    EXPECT_EQ(parseDouble("3.75"), 3.75);
    // A comma is refused even though the active locale writes one.
    EXPECT_FALSE(parseDouble("3,75"));
}

TEST(NumberText, LongOutputIsNotCut) {
    std::string big(1000, 'x');
    // The whole 1000-character argument must come back, with nothing cut at an internal buffer
    // size.
    EXPECT_EQ(formatText("%s|%d", big.c_str(), 5), big + "|5");
}

TEST(NumberText, WholeStringParsing) {
    struct Row {
        const char* text;
        std::optional<double> value;
    };
    // Blanks around a number are allowed, but blank-only text, trailing characters, a second
    // number and a doubled sign all give no value.
    const Row rows[] = {
        {"0", 0.0},
        {" 12.5 ", 12.5},
        {"+4", 4.0},
        {"-1e3", -1000.0},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"1.5x", std::nullopt},
        {"x1", std::nullopt},
        {"1 2", std::nullopt},
        {"+-1", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(parseDouble(r.text), r.value) << '"' << r.text << '"';
    EXPECT_EQ(parseInteger("-42"), -42);
    EXPECT_FALSE(parseInteger("4.2"));
    // This value is larger than any 64-bit integer, so it gives no value at all rather than a
    // clamped one.
    EXPECT_FALSE(parseInteger("99999999999999999999"));
}

TEST(NumberText, FixedRoundTripsThroughParsing) {
    for (double v : {0.0, 1.0 / 3.0, -123456.789, 1e-7, 6.02e23}) {
        auto back = parseDouble(formatFixed(v, 6));
        ASSERT_TRUE(back);
        // Six decimals lose at most half a unit in the sixth place. For example, 1e-7 prints as
        // 0.000000, an error of 1e-7, which is inside the 5e-7 bound; the bound grows with large
        // magnitudes.
        EXPECT_NEAR(*back, v, 5e-7 * std::max(1.0, std::abs(v)));
        EXPECT_EQ(parseDouble(formatRoundTrip(v)), v);
    }
}

}  // namespace
