#include "kivora_publish/output_kinds.hpp"

#include "kivora_verify/carried/carried_report.hpp"
#include "kivora_verify/check_report_seal.hpp"

#include <algorithm>

namespace kivora_publish {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The publisher hands its verifier the very bytes it wrote once the file read back equal to them: the
// same memory needs no second comparison.
std::expected<void, std::string> equal_or(Bytes read_back, Bytes written, std::string_view refusal) {
    const bool same_memory = read_back.data() == written.data() && read_back.size() == written.size();
    if (!same_memory && !std::ranges::equal(read_back, written)) return std::unexpected(std::string(refusal));
    return {};
}

std::expected<void, std::string> publish_equal(const std::string& destination, Bytes bytes, PublishMode mode,
                                               std::string_view refusal) {
    return publish_staged(destination, bytes, mode,
                          [&](Bytes read_back) { return equal_or(read_back, bytes, refusal); });
}

std::expected<void, std::string> publish_saved_copy(const std::string& destination, Bytes bytes) {
    return publish_staged(destination, bytes, PublishMode::Replace,
                          [&](Bytes read_back) { return kivora_verify::check_saved_copy(bytes, read_back); });
}

template <class Check>
std::expected<kivora_verify::ReadBackRecord, std::string>
publish_sealed(const std::string& destination, Bytes bytes, PublishMode mode, Check check) {
    return publish_staged_with_value<kivora_verify::ReadBackRecord>(
        destination, bytes, mode,
        [&](Bytes read_back) -> std::expected<kivora_verify::ReadBackRecord, std::string> {
            auto record = check(read_back);
            if (!record) return std::unexpected(record.error().text());
            return std::move(*record);
        });
}

} // namespace

std::expected<kivora_verify::ReadBackRecord, std::string>
publish_sealed_pdf(const std::string& destination, Bytes bytes, PublishMode mode,
                   const kivora_verify::DeliveryExpectation& expected) {
    return publish_sealed(destination, bytes, mode, [&](Bytes read_back) {
        return kivora_verify::bind_delivery_report(read_back, bytes, expected);
    });
}

std::expected<kivora_verify::ReadBackRecord, std::string>
publish_v2_delivery(const std::string& destination, Bytes bytes, PublishMode mode,
                    const kivora_verify::DeliveryExpectation& expected) {
    return publish_sealed(destination, bytes, mode, [&](Bytes read_back) {
        return kivora_verify::check_delivery_binding(read_back, bytes, expected);
    });
}

std::expected<void, std::string> publish_new_file(const std::string& destination, Bytes bytes) {
    return publish_equal(destination, bytes, PublishMode::NeverReplace, file_differs);
}

std::expected<void, std::string> publish_replacing_output(const std::string& destination, Bytes bytes) {
    return publish_equal(destination, bytes, PublishMode::Replace, file_differs);
}

std::expected<void, std::string> publish_replacing_copy(const std::string& destination, Bytes bytes,
                                                        int source) {
    return publish_staged_copy(destination, bytes, source, PublishMode::Replace,
                               [&](Bytes read_back) { return equal_or(read_back, bytes, file_differs); });
}

std::expected<void, std::string>
publish_batch_manifest(const std::string& destination, Bytes bytes,
                       const SealedManifestReader& read_sealed_batch_manifest) {
    return publish_staged(destination, bytes, PublishMode::Replace,
                          [&](Bytes read_back) -> std::expected<void, std::string> {
                              if (auto equal = equal_or(read_back, bytes, manifest_differs); !equal)
                                  return equal;
                              return read_sealed_batch_manifest(read_back);
                          });
}

std::expected<void, std::string> publish_check_report(const std::string& destination, Bytes bytes,
                                                      Bytes checked_file) {
    return publish_staged(
        destination, bytes, PublishMode::Replace, [&](Bytes read_back) -> std::expected<void, std::string> {
            if (auto equal = equal_or(read_back, bytes, report_differs); !equal) return equal;
            auto verified = kivora_verify::verify_check_report_seal(read_back, checked_file);
            if (!verified) return std::unexpected(verified.error());
            return {};
        });
}

std::expected<void, std::string> publish_check_certificate(const std::string& destination, Bytes bytes) {
    return publish_equal(destination, bytes, PublishMode::Replace, certificate_differs);
}

std::expected<void, std::string> publish_audit_certificate(const std::string& destination, Bytes bytes) {
    return publish_staged(
        destination, bytes, PublishMode::Replace, [&](Bytes read_back) -> std::expected<void, std::string> {
            if (kivora_verify::carried_report_state(read_back) != kivora_verify::CarriedReportState::Nothing)
                return std::unexpected(std::string(certificate_carries_evidence));
            return kivora_verify::check_saved_copy(bytes, read_back);
        });
}

std::expected<void, std::string> publish_written_file(const std::string& destination, Bytes bytes) {
    return publish_saved_copy(destination, bytes);
}

std::expected<void, std::string> publish_print_copy(const std::string& destination, Bytes bytes) {
    return publish_saved_copy(destination, bytes);
}

} // namespace kivora_publish
