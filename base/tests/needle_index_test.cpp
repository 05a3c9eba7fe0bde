#include "base/needle_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace needle_index_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The needles found by searching for each one separately.
std::vector<std::size_t> one_by_one(const std::vector<Bytes>& needles, const Bytes& text) {
    std::vector<std::size_t> found;
    for (std::size_t n = 0; n < needles.size(); ++n)
        if (!needles[n].empty() &&
            std::search(text.begin(), text.end(), needles[n].begin(), needles[n].end()) != text.end())
            found.push_back(n);
    return found;
}

std::vector<std::size_t> indexed(const std::vector<Bytes>& needles, const Bytes& text) {
    std::vector<std::span<const std::uint8_t>> spans(needles.begin(), needles.end());
    const kivora_base::NeedleIndex index(spans);
    EXPECT_EQ(index.found_in(text), !one_by_one(needles, text).empty());
    return index.found_needles(text);
}

TEST(NeedleIndex, FindsWhatSearchingEachNeedleFinds) {
    struct Case {
        std::vector<std::string> needles;
        std::string text;
    };
    const Case cases[] = {
        {{"he", "she", "his", "hers"}, "ushers"}, // needles ending inside one another
        {{"abcd", "bc", "c"}, "xabcx"},           // a longer needle fails over to shorter ones
        {{"aaa", "aa", "a"}, "aa"},               // a needle longer than the text
        {{"Name", "Name", "ame"}, "A Name here"}, // the same needle twice: both found
        {{"", "x"}, "xyz"},                       // an empty needle is never found
        {{"abc"}, ""},                            // an empty text
        {{std::string("\0\xff", 2), "\xff\x01"}, std::string("a\0\xff\x01", 4)}, // any byte
        {{"Smith", "mithr"}, "Smithson"}, // a needle that runs past the text's end
    };
    for (const Case& c : cases) {
        std::vector<Bytes> needles;
        for (const std::string& n : c.needles)
            needles.push_back(bytes(n));
        EXPECT_EQ(indexed(needles, bytes(c.text)), one_by_one(needles, bytes(c.text))) << c.text;
    }
}

TEST(NeedleIndex, AgreesWithSearchingEachNeedleOnRandomTexts) {
    std::mt19937 random(7);
    const auto make = [&](std::size_t length) {
        Bytes out(length);
        for (std::uint8_t& b : out)
            b = static_cast<std::uint8_t>('a' + random() % 3); // a small alphabet makes many partial matches
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Bytes> needles;
        for (int n = 0; n < 12; ++n)
            needles.push_back(make(random() % 6));
        const Bytes text = make(random() % 40);
        EXPECT_EQ(indexed(needles, text), one_by_one(needles, text)) << round;
    }
}

TEST(NeedleIndex, WithoutNeedlesFindsNothing) {
    const kivora_base::NeedleIndex none;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.found_in(std::string_view("anything")));
    const std::vector<kivora_base::SecureBytes> empty_only(1);
    EXPECT_TRUE(kivora_base::NeedleIndex(empty_only).empty());
}

} // namespace

} // namespace needle_index_test
