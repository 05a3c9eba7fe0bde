// The certificate chain and private key a user pastes to import a signing certificate (PEM text), and a
// certificate's DER as the readers behind them take it. Nothing may crash. Every certificate a chain
// reads parses again on its own (validity, algorithm, judged by the policy); a key that reads names one
// of the four algorithms and matches a certificate only when their algorithms agree. Bytes that are not a
// DER certificate have no validity, no name and are refused by the policy.
#include "redaction_core/signing/certificate_policy.hpp"
#include "redaction_core/signing/signing_identity.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace redaction_core::signing;

void check(bool ok) {
    if (!ok) std::abort();
}

// A certificate the reader accepted: every question about it has an answer, twice the same.
void judge(std::span<const std::uint8_t> der, bool known_certificate) {
    const auto window = certificate_validity(der);
    const auto name = certificate_common_name(der);
    check(!known_certificate || window.has_value());
    if (!window) check(!name.has_value());
    check(certificate_common_name(der) == name);
    for (const auto purpose : {CertificatePurpose::signing, CertificatePurpose::verifying}) {
        std::vector<std::string> warnings;
        const auto refusal = certificate_algorithm_policy(der, certificate_key_algorithm(der), purpose, warnings);
        if (!window) check(refusal.has_value());
        if (refusal) check(!refusal->empty());
    }
    if (window) (void)utc_time_text(window->not_after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    judge(bytes, false);

    const auto chain = read_certificate_chain(text);
    if (chain) {
        for (const CertificateDer& der : *chain) judge(der, true);
    } else {
        check(!chain.error().empty());
    }

    const auto key = read_private_key(bytes);
    if (!key) {
        check(!key.error().empty());
        return 0;
    }
    check(!key->pkcs8_der.empty());
    check(!key_algorithm_text(key->algorithm).empty());
    if (chain)
        for (const CertificateDer& der : *chain)
            if (key_matches_certificate(*key, der)) check(certificate_key_algorithm(der) == key->algorithm);
    const auto identity = signing_identity_from_pem(text, bytes);
    check(identity.has_value() == chain.has_value());
    return 0;
}
