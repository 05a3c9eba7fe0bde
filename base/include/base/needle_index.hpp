#pragma once
// Finding many byte strings (needles) in a text in one pass over it, however many needles there are
// (an Aho-Corasick automaton). Needles are often secrets: the automaton spells them in its transitions, so
// its storage is sized once and wiped before release, like SecureBytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/secure_buffer.hpp"

namespace kivora_base {

class NeedleIndex {
public:
    NeedleIndex() = default;
    // Empty needles are never found.
    explicit NeedleIndex(std::span<const std::span<const std::uint8_t>> needles);
    explicit NeedleIndex(std::span<const SecureBytes> needles);
    ~NeedleIndex();

    NeedleIndex(const NeedleIndex&) = delete;
    NeedleIndex& operator=(const NeedleIndex&) = delete;
    NeedleIndex(NeedleIndex&&) noexcept = default;
    NeedleIndex& operator=(NeedleIndex&&) noexcept = default;

    // Whether no needle can be found (none given, or only empty ones).
    bool empty() const noexcept { return nodes_.size() <= 1; }

    // Whether any needle occurs in the text.
    bool found_in(std::span<const std::uint8_t> text) const;
    bool found_in(std::string_view text) const;

    // The positions, in the list given, of the needles that occur in the text: ascending, each once.
    std::vector<std::size_t> found_needles(std::span<const std::uint8_t> text) const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Node {
        std::uint32_t first_child = kNone;
        std::uint32_t next_sibling = kNone;
        std::uint32_t fail = 0;
        std::uint32_t needle = kNone; // the first needle ending here
        std::uint32_t last = kNone;   // the last needle of the same bytes
        std::uint32_t output = kNone; // the nearest node along the failure links where a needle ends
        std::uint8_t byte = 0;
    };

    void build(std::span<const std::span<const std::uint8_t>> needles);
    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
    std::uint32_t step(std::uint32_t node, std::uint8_t byte) const;
    template <class Visit> void scan(std::span<const std::uint8_t> text, Visit&& visit) const;

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> root_; // the root's 256 transitions, kNone where there is no child
    // For each needle, the next needle of the same bytes (found whenever it is), or kNone.
    std::vector<std::uint32_t> same_;
};

} // namespace kivora_base
