// The /Contents value of a signature: its DER extent and the CMS checks over fixed signed bytes (the
// seeds are SignedData made by `openssl cms -sign` over exactly these bytes). Nothing may crash; an answer
// keeps its own rules (content_verified is both checks, trusted needs it and a clean certificate) and is
// the same twice.
#include "kivora_verify/signature/inspection.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

constexpr std::string_view kSignedBytes = "kivora signature fuzz payload\n";

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivora_verify::signature;
    const std::span<const std::uint8_t> contents(data, size);
    const std::span<const std::uint8_t> signed_bytes(
        reinterpret_cast<const std::uint8_t*>(kSignedBytes.data()), kSignedBytes.size());
    if (auto extent = cms_der_extent(contents)) {
        check(extent->size() >= 2 && extent->size() <= size && (*extent)[0] == 0x30);
    } else {
        check(!extent.error().empty());
    }
    InspectionOptions options;
    options.now = 1767225600; // 2026-01-01
    const auto answer = inspect_signature_contents(contents, signed_bytes, options);
    if (!answer) {
        check(answer.error().starts_with("read CMS signature: ") ||
              answer.error().starts_with("parse CMS signature: "));
        return 0;
    }
    check(answer->found_signature && !answer->warnings.empty());
    check(answer->content_verified == (answer->signature_valid && answer->message_digest_valid));
    check(!answer->trusted ||
          (answer->content_verified && !answer->algorithm_weak && !answer->certificate_expired));
    const auto again = inspect_signature_contents(contents, signed_bytes, options);
    check(again.has_value() && *again == *answer);
    return 0;
}
