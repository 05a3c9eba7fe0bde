#pragma once
// The growing output of one detection run: hits in the order they were added, removable, with the
// live hits of each kind indexed by start. Hits of one kind never overlap each other in this list (every
// rule that adds a hit first removes or refuses the hits of its kind that it overlaps), so the
// overlapping hits of a span are found by walking back from the first start at or past its end.

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "redaction_core/detect/pii_matcher.hpp"

namespace redaction_core::detect {

class PiiHitList {
public:
    // Indexes of the live hits of `kind` that overlap [start, end), in ascending start order.
    std::vector<std::size_t> overlapping(const std::string& kind, std::size_t start, std::size_t end) const {
        std::vector<std::size_t> out;
        const auto k = by_kind_.find(kind);
        if (k == by_kind_.end()) return out;
        auto it = k->second.lower_bound(end);
        while (it != k->second.begin()) {
            --it;
            if (hits_[it->second].end <= start) break;
            out.push_back(it->second);
        }
        return {out.rbegin(), out.rend()};
    }
    const PiiHit& at(std::size_t index) const { return hits_[index]; }
    void add(PiiHit hit) {
        by_kind_[hit.kind][hit.start] = hits_.size();
        hits_.push_back(std::move(hit));
        live_.push_back(true);
    }
    void remove(std::size_t index) {
        live_[index] = false;
        by_kind_[hits_[index].kind].erase(hits_[index].start);
    }
    // The live hits in the order they were added.
    std::vector<PiiHit> take_live() {
        std::vector<PiiHit> out;
        for (std::size_t i = 0; i < hits_.size(); ++i)
            if (live_[i]) out.push_back(std::move(hits_[i]));
        return out;
    }

private:
    std::vector<PiiHit> hits_;
    std::vector<bool> live_;
    std::unordered_map<std::string, std::map<std::size_t, std::size_t>> by_kind_;
};

// Runs of identifiers printed back to back and glued e-mail addresses in `text` (the haystack itself, or
// the stripped text with its offset map), merged into the output.
std::expected<void, PiiScanError> detect_welded(std::string_view text,
                                                const std::vector<std::size_t>* offset_map,
                                                const PiiPatternSet& patterns, PiiHitList& output);

PiiScanError pii_search_error(const RegexSearchError& error);

} // namespace redaction_core::detect
