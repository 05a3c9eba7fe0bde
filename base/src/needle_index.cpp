#include "base/needle_index.hpp"

#include <algorithm>
#include <deque>

namespace kivora_base {

NeedleIndex::NeedleIndex(std::span<const std::span<const std::uint8_t>> needles) {
    build(needles);
}

NeedleIndex::NeedleIndex(std::span<const SecureBytes> needles) {
    std::vector<std::span<const std::uint8_t>> spans;
    spans.reserve(needles.size());
    for (const SecureBytes& needle : needles)
        spans.push_back(needle.span());
    build(spans);
}

NeedleIndex::~NeedleIndex() {
    secure_wipe(std::span<Node>(nodes_));
    secure_wipe(std::span<std::uint32_t>(root_));
}

std::uint32_t NeedleIndex::child(std::uint32_t node, std::uint8_t byte) const {
    if (node == 0) return root_[byte];
    for (std::uint32_t c = nodes_[node].first_child; c != kNone; c = nodes_[c].next_sibling)
        if (nodes_[c].byte == byte) return c;
    return kNone;
}

// The state after reading `byte` in `node`: the longest needle prefix that ends the text read so far.
std::uint32_t NeedleIndex::step(std::uint32_t node, std::uint8_t byte) const {
    for (;;) {
        const std::uint32_t next = child(node, byte);
        if (next != kNone) return next;
        if (node == 0) return 0;
        node = nodes_[node].fail;
    }
}

void NeedleIndex::build(std::span<const std::span<const std::uint8_t>> needles) {
    std::size_t total = 1;
    for (const auto needle : needles)
        total += needle.size();
    // Sized once: a reallocation would leave the needles' bytes behind in freed memory.
    nodes_.reserve(total);
    nodes_.emplace_back();
    root_.assign(256, kNone);
    same_.assign(needles.size(), kNone);
    for (std::size_t n = 0; n < needles.size(); ++n) {
        if (needles[n].empty()) continue;
        std::uint32_t node = 0;
        for (const std::uint8_t byte : needles[n]) {
            std::uint32_t next = child(node, byte);
            if (next == kNone) {
                next = static_cast<std::uint32_t>(nodes_.size());
                nodes_.emplace_back();
                nodes_.back().byte = byte;
                if (node == 0) {
                    root_[byte] = next;
                } else {
                    nodes_[next].next_sibling = nodes_[node].first_child;
                    nodes_[node].first_child = next;
                }
            }
            node = next;
        }
        if (nodes_[node].needle == kNone)
            nodes_[node].needle = static_cast<std::uint32_t>(n);
        else
            same_[nodes_[node].last] = static_cast<std::uint32_t>(n);
        nodes_[node].last = static_cast<std::uint32_t>(n);
    }
    // Failure and output links, breadth first: a node's links lead to shallower nodes, already done.
    std::deque<std::uint32_t> queue;
    for (const std::uint32_t c : root_)
        if (c != kNone) queue.push_back(c);
    while (!queue.empty()) {
        const std::uint32_t node = queue.front();
        queue.pop_front();
        for (std::uint32_t c = nodes_[node].first_child; c != kNone; c = nodes_[c].next_sibling) {
            const std::uint32_t fail = step(nodes_[node].fail, nodes_[c].byte);
            nodes_[c].fail = fail;
            nodes_[c].output = nodes_[fail].needle != kNone ? fail : nodes_[fail].output;
            queue.push_back(c);
        }
    }
}

template <class Visit> void NeedleIndex::scan(std::span<const std::uint8_t> text, Visit&& visit) const {
    if (empty()) return;
    std::uint32_t node = 0;
    for (const std::uint8_t byte : text) {
        node = step(node, byte);
        for (std::uint32_t at = nodes_[node].needle != kNone ? node : nodes_[node].output; at != kNone;
             at = nodes_[at].output)
            if (!visit(nodes_[at].needle)) return;
    }
}

bool NeedleIndex::found_in(std::span<const std::uint8_t> text) const {
    bool found = false;
    scan(text, [&](std::uint32_t) {
        found = true;
        return false;
    });
    return found;
}

bool NeedleIndex::found_in(std::string_view text) const {
    return found_in(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::size_t> NeedleIndex::found_needles(std::span<const std::uint8_t> text) const {
    std::vector<std::size_t> found;
    scan(text, [&](std::uint32_t needle) {
        for (std::uint32_t n = needle; n != kNone; n = same_[n])
            found.push_back(n);
        return true;
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace kivora_base
