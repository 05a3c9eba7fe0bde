#include "redaction_core/detect/pii_checksum.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pii_checksum_test {

using namespace redaction_core::detect;

namespace {

std::vector<std::uint8_t> digits_of(std::string_view text) {
    std::vector<std::uint8_t> d;
    for (char c : text)
        if (c >= '0' && c <= '9') d.push_back(static_cast<std::uint8_t>(c - '0'));
    return d;
}

// Check digits computed independently of the validators: each scheme in its textbook form (the check
// digit that completes a body), written from the published descriptions.
namespace oracle {

int tfn_check(const std::string& body8) { // sum of w_i*d_i + 10*check == 0 (mod 11); none when it is 10
    const int w[8] = {1, 4, 3, 7, 5, 8, 6, 9};
    int s = 0;
    for (int i = 0; i < 8; ++i)
        s += w[i] * (body8[i] - '0');
    for (int c = 0; c <= 9; ++c)
        if ((s + 10 * c) % 11 == 0) return c;
    return -1;
}

int acn_check(const std::string& body8) { // complement of the weighted sum mod 10
    int s = 0;
    for (int i = 0; i < 8; ++i)
        s += (8 - i) * (body8[i] - '0');
    const int r = s % 10;
    return r == 0 ? 0 : 10 - r;
}

// ABN: the first two digits are a check over the nine-digit body (the ATO method run backwards): find
// the 2-digit prefix p (10..99) so that subtracting 1 from its first digit and weighting gives 0 mod 89.
std::string abn_complete(const std::string& body9) {
    const int w[11] = {10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
    for (int p = 10; p <= 99; ++p) {
        std::string n = std::to_string(p) + body9;
        long s = 0;
        for (int i = 0; i < 11; ++i)
            s += w[i] * ((n[i] - '0') - (i == 0 ? 1 : 0));
        if (s % 89 == 0) return n;
    }
    return {};
}

int medicare_check(const std::string& body8) {
    const int w[8] = {1, 3, 7, 9, 1, 3, 7, 9};
    return std::inner_product(body8.begin(), body8.end(), w, 0, std::plus<>(),
                              [](char c, int wi) { return (c - '0') * wi; }) %
           10;
}

// Luhn by the doubling table, processed left to right with the parity taken from the final length.
int luhn_check(const std::string& body) {
    static const int doubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
    int s = 0;
    const std::size_t len = body.size() + 1;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const int d = body[i] - '0';
        s += ((len - i) % 2 == 0) ? doubled[d] : d;
    }
    return (10 - s % 10) % 10;
}

} // namespace oracle

std::string random_digits(std::mt19937& rng, std::size_t n, char first_min = '0', char first_max = '9') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const char lo = i == 0 ? first_min : '0', hi = i == 0 ? first_max : '9';
        s.push_back(static_cast<char>(std::uniform_int_distribution<int>(lo, hi)(rng)));
    }
    return s;
}

bool check(DigitValidator v, const std::string& text) {
    return passes_checksum(v, text);
}

// Every other value of one digit position.
std::vector<std::string> one_digit_off(const std::string& n, std::size_t position) {
    std::vector<std::string> out;
    for (char c = '0'; c <= '9'; ++c) {
        if (c == n[position]) continue;
        std::string m = n;
        m[position] = c;
        out.push_back(m);
    }
    return out;
}

} // namespace

TEST(PiiChecksum, ValidatorTable) {
    struct Row {
        const char* text;
        DigitValidator validator;
        bool valid;
    };
    const Row rows[] = {
        {"123 456 782", validate_tfn, true},
        {"876 543 210", validate_tfn, true},
        {"123 456 781", validate_tfn, false},
        {"000 000 019", validate_tfn, true},
        {"000 000 019", validate_acn, true},
        {"000 250 000", validate_acn, true}, // check digit 0 for a sum that is a multiple of 10
        {"000 250 001", validate_acn, false},
        {"51 824 753 556", validate_abn, true},
        {"51 824 753 557", validate_abn, false},
        {"2123 45670 1", validate_medicare, true},
        {"2123 45670 12", validate_medicare, true}, // 11 digits
        {"2123 45670", validate_medicare, false},
        {"2123 45670 123", validate_medicare, false},
        {"1123 45670 1", validate_medicare, false},
        {"7123 45670 1", validate_medicare, false},
        {"2123 45671 1", validate_medicare, false},
        {"4111 1111 1111 1111", validate_luhn, true},
        {"3782 822463 10005", validate_luhn, true},
        {"3056 930902 5904", validate_luhn, true},
        {"4111 1111 1111 1112", validate_luhn, false},
        {"8003 6000 0000 0007", validate_ihi, true},
        {"4111 1111 1111 1111", validate_ihi, false}, // Luhn-valid, wrong prefix
        {"8003 6000 0000 0007 0", validate_ihi, false},
        {"", validate_luhn, false},
        {"no digits", validate_luhn, false},
        {"123", validate_tfn, false},
        {"012 345 67", validate_abn, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(check(r.validator, r.text), r.valid) << r.text;
    EXPECT_TRUE(passes_checksum(nullptr, ""));
    EXPECT_TRUE(passes_checksum(nullptr, "no digits"));
}

TEST(PiiChecksum, AbnWithLeadingZeroWeighsMinusTen) {
    // A leading 0 contributes -10; find a number that is only valid when the sum keeps its sign.
    const std::string n = oracle::abn_complete("000000000");
    ASSERT_FALSE(n.empty());
    EXPECT_TRUE(validate_abn(digits_of(n)));
    std::vector<std::uint8_t> zero_first{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // 10*(0-1) = -10, not divisible by 89.
    EXPECT_FALSE(validate_abn(zero_first));
    // -10 + 1*7 + 3*1 = 0: valid only because the first digit's weight makes the sum negative first.
    std::vector<std::uint8_t> signed_zero{0, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(validate_abn(signed_zero));
}

TEST(PiiChecksum, AgreesWithIndependentCheckDigitsAndCatchesOneDigitOff) {
    std::mt19937 rng(20240611);
    int tfn_made = 0;
    for (int round = 0; round < 300; ++round) {
        // TFN
        {
            const std::string body = random_digits(rng, 8);
            const int c = oracle::tfn_check(body);
            if (c >= 0) {
                ++tfn_made;
                const std::string n = body + char('0' + c);
                EXPECT_TRUE(validate_tfn(digits_of(n))) << n;
                for (std::size_t pos = 0; pos < n.size(); ++pos)
                    for (const auto& m : one_digit_off(n, pos))
                        EXPECT_FALSE(validate_tfn(digits_of(m))) << m;
            }
        }
        // ACN (its weights 2, 4, 5, 6, 8 cannot see every change of a body digit; the check digit can)
        {
            const std::string body = random_digits(rng, 8);
            const std::string n = body + char('0' + oracle::acn_check(body));
            EXPECT_TRUE(validate_acn(digits_of(n))) << n;
            for (const auto& m : one_digit_off(n, 8))
                EXPECT_FALSE(validate_acn(digits_of(m))) << m;
        }
        // ABN
        {
            const std::string n = oracle::abn_complete(random_digits(rng, 9));
            if (!n.empty()) {
                EXPECT_TRUE(validate_abn(digits_of(n))) << n;
                for (std::size_t pos = 0; pos < n.size(); ++pos)
                    for (const auto& m : one_digit_off(n, pos))
                        EXPECT_FALSE(validate_abn(digits_of(m))) << m;
            }
        }
        // Medicare, with and without the issue number
        {
            const std::string body = random_digits(rng, 8, '2', '6');
            const std::string n = body + char('0' + oracle::medicare_check(body)) + random_digits(rng, 1);
            EXPECT_TRUE(validate_medicare(digits_of(n))) << n;
            EXPECT_TRUE(validate_medicare(digits_of(n + "3"))) << n; // 11 digits: the issue number is free
            EXPECT_FALSE(validate_medicare(digits_of(n.substr(0, 9)))) << n;
            for (std::size_t pos = 0; pos < 9; ++pos)
                for (const auto& m : one_digit_off(n, pos))
                    EXPECT_FALSE(validate_medicare(digits_of(m))) << m;
        }
        // Luhn at card lengths, and IHI
        for (const std::size_t len : {14u, 15u, 16u}) {
            const std::string body = random_digits(rng, len - 1);
            const std::string n = body + char('0' + oracle::luhn_check(body));
            EXPECT_TRUE(validate_luhn(digits_of(n))) << n;
            for (std::size_t pos = 0; pos < n.size(); ++pos)
                for (const auto& m : one_digit_off(n, pos))
                    EXPECT_FALSE(validate_luhn(digits_of(m))) << m;
        }
        {
            const std::string body = "800360" + random_digits(rng, 9);
            const std::string n = body + char('0' + oracle::luhn_check(body));
            EXPECT_TRUE(validate_ihi(digits_of(n))) << n;
            for (const auto& m : one_digit_off(n, 15))
                EXPECT_FALSE(validate_ihi(digits_of(m))) << m;
        }
    }
    EXPECT_GT(tfn_made, 200);
}

TEST(PiiChecksum, PublishedSampleNumbers) {
    // ASIC's published ACN examples; payment networks' published test card numbers.
    for (const char* acn :
         {"000 000 019", "000 250 000", "000 500 005", "000 750 005", "001 000 004", "001 250 004",
          "001 500 009", "001 749 999", "001 999 999", "002 249 998", "002 499 998", "002 749 993",
          "002 999 993", "003 249 992", "003 499 992", "003 749 988", "003 999 988", "004 249 987",
          "004 499 987", "004 749 982", "004 999 982", "005 249 981", "005 499 981", "005 749 986",
          "005 999 977", "006 249 976", "006 499 976", "006 749 980", "006 999 980", "007 249 989",
          "007 499 989", "007 749 975", "007 999 975", "008 249 974", "008 499 974", "008 749 979",
          "008 999 979", "009 249 969", "009 499 969", "009 749 964", "009 999 964", "010 249 966",
          "010 499 966", "010 749 961"})
        EXPECT_TRUE(check(validate_acn, acn)) << acn;
    for (const char* card :
         {"4111111111111111", "5555555555554444", "5105105105105100", "4012888888881881", "378282246310005",
          "371449635398431", "6011111111111117", "30569309025904", "38520000023237"})
        EXPECT_TRUE(check(validate_luhn, card)) << card;
}

TEST(PiiChecksum, ValidatorsByName) {
    EXPECT_EQ(validator_named("tfn"), &validate_tfn);
    EXPECT_EQ(validator_named("ihi"), &validate_ihi);
    EXPECT_FALSE(validator_named("crn"));
    EXPECT_FALSE(validator_named("TFN"));
}

} // namespace pii_checksum_test
