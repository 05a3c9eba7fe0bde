#include "kivora_seal/seal_v2/envelope.hpp"

#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_seal/seal_v2/format.hpp"

namespace kivora_seal::seal_v2 {

std::vector<std::uint8_t> encode_seal_v2_envelope(std::span<const std::uint8_t> core,
                                                  std::span<const SealLeg> legs) {
    CborValue::Array leg_values;
    leg_values.reserve(legs.size());
    for (const auto& leg : legs) {
        CborValue::Map entries;
        entries.push_back({kLegAlgorithmKey, CborValue::unsigned_int(leg.algorithm)});
        entries.push_back({kLegSignatureKey, CborValue::bytes(leg.signature)});
        leg_values.push_back(CborValue::map(std::move(entries)));
    }
    CborValue::Map envelope;
    envelope.push_back({kEnvelopeCoreKey, CborValue::bytes(core)});
    envelope.push_back({kEnvelopeLegsKey, CborValue::array(std::move(leg_values))});
    return encode_cbor(CborValue::map(std::move(envelope)));
}

} // namespace kivora_seal::seal_v2
