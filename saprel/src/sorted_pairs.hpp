#pragma once
// Lists of (key, value) pairs kept in key order and read like maps (the cross-reference entries, an object
// stream's members): one lookup and one way of ordering what was added in any order.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace saprel::detail {

// The first pair whose key is not less than `key`.
template <class Pairs, class Key>
auto lower_bound_key(Pairs& pairs, const Key& key) {
    return std::lower_bound(pairs.begin(), pairs.end(), key,
                            [](const auto& pair, const Key& k) { return pair.first < k; });
}

// The pair of `key`, or end().
template <class Pairs, class Key>
auto find_key(Pairs& pairs, const Key& key) {
    const auto at = lower_bound_key(pairs, key);
    return at != pairs.end() && at->first == key ? at : pairs.end();
}

// Orders pairs added in any order by key; of equal keys the one added last stands.
template <class Key, class Value>
void order_keeping_last(std::vector<std::pair<Key, Value>>& pairs) {
    const auto ascending = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Usually added in order already: nothing to do when every key is greater than the one before.
    if (std::adjacent_find(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
            return !ascending(a, b);
        }) == pairs.end()) {
        return;
    }
    std::stable_sort(pairs.begin(), pairs.end(), ascending);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
        if (kept != i) pairs[kept] = std::move(pairs[i]);
        ++kept;
    }
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(kept), pairs.end());
}

} // namespace saprel::detail
