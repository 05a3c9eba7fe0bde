#pragma once
// Successive matches of a Regex (included by regex.hpp).

#include <type_traits>

namespace redaction_core::detect {

template <class F>
std::expected<void, RegexSearchError> for_each_match(const Regex& regex, std::string_view subject,
                                                     F&& on_match, std::size_t start) {
    std::size_t at = start;
    while (at <= subject.size()) {
        auto found = regex.find_at(subject, at);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) break;
        const RegexMatch m = **found;
        if constexpr (std::is_same_v<std::invoke_result_t<F&, const RegexMatch&>, bool>) {
            if (!on_match(m)) break;
        } else {
            on_match(m);
        }
        if (m.end > m.start) {
            at = m.end;
        } else {
            // Step over one character so that an empty match is not found again.
            std::size_t next = m.end + 1;
            if (regex.options().mode == RegexMode::text)
                while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
                    ++next;
            at = next;
        }
    }
    return {};
}

} // namespace redaction_core::detect
