#include "kivora_seal/seal_v2/digest.hpp"

#include "base/sha2.hpp"
#include "kivora_seal/seal_v2/format.hpp"

#include <algorithm>

namespace kivora_seal::seal_v2 {

std::optional<std::vector<std::uint8_t>> digest_sealed_bytes(std::span<const std::uint8_t> file,
                                                             std::uint64_t end,
                                                             std::span<const ByteRange> ranges,
                                                             std::uint64_t digest_id) {
    kivora_base::Sha2 algorithm;
    if (digest_id == kDigestSha384)
        algorithm = kivora_base::Sha2::Sha384;
    else if (digest_id == kDigestSha512)
        algorithm = kivora_base::Sha2::Sha512;
    else
        return std::nullopt;
    if (end > file.size()) return std::nullopt;

    std::vector<ByteRange> sorted(ranges.begin(), ranges.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    std::uint64_t cursor = 0;
    for (const auto& r : sorted) {
        if (r.offset < cursor || r.length > end || r.offset > end - r.length) return std::nullopt;
        cursor = r.offset + r.length;
    }

    kivora_base::Sha2Hasher hasher(algorithm);
    cursor = 0;
    for (const auto& r : sorted) {
        hasher.update(file.subspan(cursor, r.offset - cursor));
        hasher.update_zeros(r.length);
        cursor = r.offset + r.length;
    }
    hasher.update(file.subspan(cursor, end - cursor));
    return hasher.finish();
}

} // namespace kivora_seal::seal_v2
