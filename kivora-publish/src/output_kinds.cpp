/*
 * Pairs each kind of output with a publish mode and a check, and leaves all disk work to the
 * staged publisher. A public function picks the mode and a helper template, the helper wraps the
 * check in a lambda, and the destination's type selects how the publisher is entered. Control
 * comes back into that lambda once the staged file has been read back and before it gets its final
 * name, so a refusal there leaves the destination as it was. The lambdas capture by reference,
 * which holds because the publisher calls them before it returns.
 */
#include "kivora_publish/output_kinds.hpp"

#include "kivora_verify/carried/carried_report.hpp"
#include "kivora_verify/check_report_seal.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace kivora_publish {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The publisher hands its verifier the very bytes it wrote once the file read back equal to them: the
// same memory needs no second comparison.
std::expected<void, std::string> equal_or(Bytes read_back, Bytes written, std::string_view refusal) {
    // Both address and length must match: a shorter span starting at the same address is not the
    // same content and goes on to the full comparison.
    const bool same_memory = read_back.data() == written.data() && read_back.size() == written.size();
    if (!same_memory && !std::ranges::equal(read_back, written)) return std::unexpected(std::string(refusal));
    return {};
}

// The staged publisher for a destination named by its path, or already resolved in its folder.
std::expected<void, std::string> stage(const std::string& destination, Bytes bytes, PublishMode mode,
                                       const ReadBackVerifier& verify) {
    return publish_staged(destination, bytes, mode, verify);
}
// Takes the destination by value because it owns the open folder handle, which is moved on into
// the publisher.
std::expected<void, std::string> stage(ResolvedDestination destination, Bytes bytes, PublishMode mode,
                                       const ReadBackVerifier& verify) {
    return publish_staged_in(std::move(destination), bytes, mode, verify);
}

// Forwarding keeps a path as a const reference and a resolved destination as an rvalue, so one
// body serves both and overload resolution picks the matching stage.
template <class Destination>
std::expected<void, std::string> publish_equal(Destination&& destination, Bytes bytes, PublishMode mode,
                                               std::string_view refusal) {
    return stage(std::forward<Destination>(destination), bytes, mode,
                 [&](Bytes read_back) { return equal_or(read_back, bytes, refusal); });
}

// The saved-copy check takes the written bytes first and the read-back bytes second, the reverse
// of equal_or and the delivery checks; both are byte spans, so the compiler would not notice a
// swap.
std::expected<void, std::string> publish_saved_copy(const std::string& destination, Bytes bytes) {
    return publish_staged(destination, bytes, PublishMode::Replace,
                          [&](Bytes read_back) { return kivora_verify::check_saved_copy(bytes, read_back); });
}

// The publisher's verifier can answer only ok or a reason, so the record leaves through a captured
// optional. The check must answer a ReadBackRecord or an error that offers text().
template <class Destination, class Check>
std::expected<kivora_verify::ReadBackRecord, std::string>
publish_sealed(Destination&& destination, Bytes bytes, PublishMode mode, Check check) {
    std::optional<kivora_verify::ReadBackRecord> value;
    auto published = stage(std::forward<Destination>(destination), bytes, mode,
                           [&](Bytes read_back) -> std::expected<void, std::string> {
                               auto record = check(read_back);
                               if (!record) return std::unexpected(record.error().text());
                               value.emplace(std::move(*record));
                               return {};
                           });
    // Publishing can still fail after the check accepted, for instance when a file appears at a
    // NeverReplace destination in between; the record is then dropped and only the refusal is
    // returned.
    if (!published) return std::unexpected(std::move(published.error()));
    // The value is set here: the publisher reports success only after the verifier ran and
    // accepted, and accepting fills it.
    return std::move(*value);
}

template <class Destination>
std::expected<void, std::string> publish_manifest(Destination&& destination, Bytes bytes,
                                                  const SealedManifestReader& read_sealed_batch_manifest) {
    return stage(std::forward<Destination>(destination), bytes, PublishMode::Replace,
                 [&](Bytes read_back) -> std::expected<void, std::string> {
                     // Equality comes first, so the manifest reader only judges the bytes the
                     // caller meant to publish. The reader must hold a callable, as calling an
                     // empty std::function throws.
                     if (auto equal = equal_or(read_back, bytes, manifest_differs); !equal) return equal;
                     return read_sealed_batch_manifest(read_back);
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

// An existing file is refused before any staging file is created, and the link step refuses again
// if one appeared meanwhile.
std::expected<void, std::string> publish_new_file(const std::string& destination, Bytes bytes) {
    return publish_equal(destination, bytes, PublishMode::NeverReplace, file_differs);
}

// Replace covers regular files only: a folder or link at the destination is still refused.
std::expected<void, std::string> publish_replacing_output(const std::string& destination, Bytes bytes) {
    return publish_equal(destination, bytes, PublishMode::Replace, file_differs);
}

// Calls the publisher directly because stage has no parameter for a source. The descriptor is
// borrowed: it stays open and its offset does not move. If the source holds 10 bytes and the span
// 12, the kernel copy stops at 10, the staged file is emptied and all 12 are written from memory.
std::expected<void, std::string> publish_replacing_copy(const std::string& destination, Bytes bytes,
                                                        int source) {
    return publish_staged_copy(destination, bytes, source, PublishMode::Replace,
                               [&](Bytes read_back) { return equal_or(read_back, bytes, file_differs); });
}

std::expected<void, std::string>
publish_batch_manifest(const std::string& destination, Bytes bytes,
                       const SealedManifestReader& read_sealed_batch_manifest) {
    return publish_manifest(destination, bytes, read_sealed_batch_manifest);
}

// The destination is moved all the way down, so one passed in by move is spent even when the
// publish is refused.
std::expected<kivora_verify::ReadBackRecord, std::string>
publish_sealed_pdf(ResolvedDestination destination, Bytes bytes, PublishMode mode,
                   const kivora_verify::DeliveryExpectation& expected) {
    return publish_sealed(std::move(destination), bytes, mode, [&](Bytes read_back) {
        return kivora_verify::bind_delivery_report(read_back, bytes, expected);
    });
}

std::expected<kivora_verify::ReadBackRecord, std::string>
publish_v2_delivery(ResolvedDestination destination, Bytes bytes, PublishMode mode,
                    const kivora_verify::DeliveryExpectation& expected) {
    return publish_sealed(std::move(destination), bytes, mode, [&](Bytes read_back) {
        return kivora_verify::check_delivery_binding(read_back, bytes, expected);
    });
}

std::expected<void, std::string> publish_new_file(ResolvedDestination destination, Bytes bytes) {
    return publish_equal(std::move(destination), bytes, PublishMode::NeverReplace, file_differs);
}

std::expected<void, std::string> publish_replacing_output(ResolvedDestination destination, Bytes bytes) {
    return publish_equal(std::move(destination), bytes, PublishMode::Replace, file_differs);
}

std::expected<void, std::string>
publish_batch_manifest(ResolvedDestination destination, Bytes bytes,
                       const SealedManifestReader& read_sealed_batch_manifest) {
    return publish_manifest(std::move(destination), bytes, read_sealed_batch_manifest);
}

std::expected<void, std::string> publish_check_report(const std::string& destination, Bytes bytes,
                                                      Bytes checked_file) {
    return publish_staged(destination, bytes, PublishMode::NeverReplace,
                          [&](Bytes read_back) -> std::expected<void, std::string> {
                              if (auto equal = equal_or(read_back, bytes, report_differs); !equal)
                                  return equal;
                              // Only success or failure of the seal check matters here; what it
                              // answers on success is discarded. checked_file must stay valid
                              // until the call returns.
                              auto verified =
                                  kivora_verify::verify_check_report_seal(read_back, checked_file);
                              if (!verified) return std::unexpected(verified.error());
                              return {};
                          });
}

std::expected<void, std::string> publish_check_certificate(const std::string& destination, Bytes bytes) {
    return publish_equal(destination, bytes, PublishMode::NeverReplace, certificate_differs);
}

template <class Destination>
std::expected<void, std::string> publish_certificate_pdf(Destination&& destination, Bytes bytes,
                                                         PublishMode mode) {
    return stage(std::forward<Destination>(destination), bytes, mode,
                 [&](Bytes read_back) -> std::expected<void, std::string> {
                     // Any state other than Nothing refuses, so a state added to the enum later is
                     // refused too unless it is allowed here.
                     if (kivora_verify::carried_report_state(read_back) !=
                         kivora_verify::CarriedReportState::Nothing)
                         return std::unexpected(std::string(certificate_carries_evidence));
                     return kivora_verify::check_saved_copy(bytes, read_back);
                 });
}

std::expected<void, std::string> publish_audit_certificate(const std::string& destination, Bytes bytes,
                                                           PublishMode mode) {
    return publish_certificate_pdf(destination, bytes, mode);
}

std::expected<void, std::string> publish_audit_certificate(ResolvedDestination destination, Bytes bytes,
                                                           PublishMode mode) {
    return publish_certificate_pdf(std::move(destination), bytes, mode);
}

std::expected<void, std::string> publish_written_file(const std::string& destination, Bytes bytes) {
    return publish_saved_copy(destination, bytes);
}

// Replaces like publish_written_file, so printing again to the same path overwrites the earlier
// copy instead of being refused.
std::expected<void, std::string> publish_print_copy(const std::string& destination, Bytes bytes) {
    return publish_saved_copy(destination, bytes);
}

} // namespace kivora_publish
