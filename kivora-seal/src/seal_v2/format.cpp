#include "kivora_seal/seal_v2/format.hpp"

namespace kivora_seal::seal_v2 {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::optional<std::string_view> seal_subject_name(std::uint64_t code) noexcept {
    switch (code) {
    case static_cast<std::uint64_t>(SealSubject::CheckReport):
        return "a Check report";
    case static_cast<std::uint64_t>(SealSubject::ProductionManifest):
        return "a batch production manifest";
    default:
        return std::nullopt;
    }
}

std::vector<std::uint8_t> signed_message(bool json, std::span<const std::uint8_t> core) {
    const auto prefix = as_bytes(json ? kJsonDomainPrefix : kPdfDomainPrefix);
    std::vector<std::uint8_t> message;
    message.reserve(prefix.size() + core.size());
    message.insert(message.end(), prefix.begin(), prefix.end());
    message.insert(message.end(), core.begin(), core.end());
    return message;
}

std::span<const std::uint8_t> mldsa_context(bool json) noexcept {
    return as_bytes(json ? kJsonMlDsaContext : kPdfMlDsaContext);
}

std::string format_seal_v2_tail(std::uint64_t region_offset, std::uint64_t region_length) {
    std::string line(kTailMarker);
    line += std::to_string(region_offset);
    line += ' ';
    line += std::to_string(region_length);
    line += '\n';
    return line;
}

} // namespace kivora_seal::seal_v2
