#include "kivora_lib/delivery_commit.hpp"

#include "base/case_mapping.hpp"
#include "kivora_audit/audit_html/pages.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/gate_kind.hpp"
#include "kivora_lib/held_destination.hpp"
#include "kivora_lib/native_documents.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/sealed_output.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "kivora_lib/usage_log.hpp"
#include "kivora_lib/write_file_bytes.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "platform/regular_file.hpp"
#include "saprel/digest.hpp"

#include <algorithm>
#include <array>

namespace kivora_lib {

namespace {

using pending_delivery::PendingDelivery;
using Bytes = std::vector<std::uint8_t>;

std::string sidecar_path(const std::string& output, std::size_t which) {
    return output + std::string(sidecar_suffixes[which]);
}

// The five re-check rules, in their order.
std::expected<void, std::string> check_gates(const PendingDelivery& delivery,
                                             const std::vector<GateOutcome>& gates) {
    for (const GateOutcome& g : gates)
        if (!g.passed)
            return std::unexpected("refusing to publish: the " + std::string(gate_debug_name(g.gate)) +
                                   " check did not pass — nothing was written");
    auto first_of = [&](GateKind kind) {
        return std::ranges::find_if(gates, [&](const GateOutcome& g) { return g.gate == kind; });
    };
    if (auto scanned = first_of(GateKind::scanned_reocr); scanned != gates.end()) {
        const std::uint32_t reported = scanned->targets.value_or(0);
        const std::uint32_t least = std::max<std::uint32_t>(1, delivery.scanned_regions);
        if (reported < least)
            return std::unexpected("refusing to publish: the ScannedReocr check reported " +
                                   std::to_string(reported) + " verification target(s) for " +
                                   std::to_string(least) +
                                   " scanned redaction region(s) — a scanned redaction with nothing to "
                                   "verify against is not verified; nothing was written");
    }
    if (auto layer = first_of(GateKind::ocr_layer_bound); layer != gates.end()) {
        const std::uint32_t confirmed = layer->targets.value_or(0);
        if (confirmed < delivery.ocr_words)
            return std::unexpected("refusing to publish: the OcrLayerBound check confirmed " +
                                   std::to_string(confirmed) + " of the " +
                                   std::to_string(delivery.ocr_words) +
                                   " recognised word(s) the layer carries — the searchable text is not "
                                   "proven to be what the report declares; nothing was written");
    }
    auto same_digest = [&](std::string_view reported) {
        const std::string& staged = delivery.bytes_sha256;
        return reported.size() == staged.size() && std::ranges::equal(reported, staged, [](char a, char b) {
                   auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                   return lower(a) == lower(b);
               });
    };
    for (const GateOutcome& g : gates)
        if (!same_digest(g.bytes_sha256))
            return std::unexpected("refusing to publish: the " + std::string(gate_debug_name(g.gate)) +
                                   " check was run on different bytes than the ones pending publication — "
                                   "nothing was written");
    std::string missing;
    for (GateKind required : delivery.required_gates) {
        if (first_of(required) != gates.end()) continue;
        if (!missing.empty()) missing += ", ";
        missing += gate_debug_name(required);
    }
    if (!missing.empty())
        return std::unexpected("refusing to publish: required check(s) [" + missing +
                               "] were not reported — nothing was written");
    return {};
}

// The write gate on the output, the verified-output guard and the guard against replacing an opened
// document on the output and each sidecar.
std::expected<void, std::string> check_paths(App& app, const std::string& output) {
    ApprovedWritePaths* write = approved_write_paths(app);
    if (!write) return std::unexpected(std::string("approved-write-paths state poisoned"));
    if (auto allowed = check_write_allowed(*write, output); !allowed) return allowed;
    if (auto guarded = guard_verified_output(*write, output); !guarded) return guarded;
    for (std::size_t i = 0; i < sidecar_suffixes.size(); ++i)
        if (auto guarded = guard_verified_output(*write, sidecar_path(output, i)); !guarded) return guarded;
    ApprovedReadPaths* read = approved_read_paths(app);
    if (auto guarded = guard_not_original(read, output); !guarded) return guarded;
    for (std::size_t i = 0; i < sidecar_suffixes.size(); ++i)
        if (auto guarded = guard_not_original(read, sidecar_path(output, i)); !guarded) return guarded;
    return {};
}

// path's target (publish_target) under the application's path states.
std::expected<PublishTarget, std::string> target_of(App& app, const std::string& path) {
    ApprovedWritePaths* write = approved_write_paths(app);
    if (!write) return std::unexpected(std::string("approved-write-paths state poisoned"));
    return publish_target(approved_read_paths(app), *write, path);
}

std::expected<void, std::string> write_sidecar(App& app, const std::string& path,
                                               std::span<const std::uint8_t> bytes, bool refuse_if_exists) {
    auto target = target_of(app, path);
    if (!target) return std::unexpected(target.error());
    return publish_at(std::move(*target), [&](auto&& destination) {
        return refuse_if_exists ? kivora_publish::publish_new_file(std::move(destination), bytes)
                                : kivora_publish::publish_replacing_output(std::move(destination), bytes);
    });
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string now_or(std::string_view fallback) {
    std::string now = now_rfc3339();
    return now.empty() ? std::string(fallback) : now;
}

constexpr std::string_view unpinned_warning =
    "timestamp from unpinned TSA — valid but authority is unknown; verify TSA is trusted";

std::expected<DeliverySummary, std::string> commit_delivery(App& app, const std::string& id,
                                                            const std::vector<GateOutcome>& gates,
                                                            bool asked_to_refuse) {
    // 1. From here on the delivery is consumed.
    auto taken = pending_delivery::take_pending_delivery(app, id);
    if (!taken) return std::unexpected(taken.error());
    PendingDelivery delivery = std::move(*taken);
    const std::string& output = delivery.output_path;

    // 2-4.
    if (auto checked = check_gates(delivery, gates); !checked) return std::unexpected(checked.error());
    if (auto allowed = check_paths(app, output); !allowed) return std::unexpected(allowed.error());
    // The page may ask to replace only what the user chose in a save dialog or this session wrote: anything
    // else at the output's name (or a sidecar's) is never replaced or removed.
    const bool refuse_if_exists =
        asked_to_refuse || replace_mode_for(app, output) == kivora_publish::PublishMode::NeverReplace;
    if (saprel::sha256_hex(delivery.bytes) != delivery.bytes_sha256)
        return std::unexpected(std::string("internal error: pending bytes changed since they were prepared"));

    // The output's folder as it was chosen: a folder moved or replaced since takes nothing.
    auto output_target = target_of(app, output);
    if (!output_target) return std::unexpected("write output: " + output_target.error());

    // 5-6.
    const std::string anchor_path = sidecar_path(output, 2);
    if (refuse_if_exists)
        for (std::size_t i = 0; i < sidecar_suffixes.size(); ++i) {
            const std::string path = sidecar_path(output, i);
            auto sidecar = target_of(app, path);
            if (!sidecar) return std::unexpected("write output: " + sidecar.error());
            if (something_at(*sidecar))
                return std::unexpected("refusing to publish: a sidecar from an earlier export already exists "
                                       "beside the destination and this output never replaces one (" +
                                       path + ")");
        }

    // 7. The expectation of the read-back check.
    kivora_verify::DeliveryExpectation expected;
    if (!delivery.password_protected) {
        expected.seal_key = delivery.expected_key;
        if (delivery.report_embedded) expected.report = delivery.audit_json;
    }
    const auto mode =
        refuse_if_exists ? kivora_publish::PublishMode::NeverReplace : kivora_publish::PublishMode::Replace;
    auto* html_record = std::get_if<kivora_seal::report_view::ReleaseCheckHtmlRecord>(&delivery.report);
    auto published = publish_at(std::move(*output_target), [&](auto&& destination) {
        return html_record != nullptr ? kivora_publish::publish_v2_delivery(std::move(destination),
                                                                            delivery.bytes, mode, expected)
                                      : kivora_publish::publish_sealed_pdf(std::move(destination),
                                                                           delivery.bytes, mode, expected);
    });
    if (!published) return std::unexpected("write output: " + published.error());

    // 8-9.
    DeliverySummary summary = std::move(delivery.summary);
    summary.published_sha256 = delivery.bytes_sha256;
    if (html_record != nullptr) {
        if (!published->report)
            return std::unexpected("internal error: a v2 delivery was published without its v2 verification; "
                                   "the output at " +
                                   output + " was published without its sidecars");
        const kivora_verify::ValidatedDeliveryReport& written = *published->report;
        summary.audit_v2_view = written.details;
        summary.audit_v2_overall = written.overall;
        summary.all_passed = written.overall == kivora_seal::audit_v2::OverallStatus::pass;
        set_release_check_verdict(*html_record, written.details, written.overall);
    }

    // 10.
    if (!refuse_if_exists) {
        for (std::size_t i = 0; i < sidecar_suffixes.size(); ++i) {
            const std::string path = sidecar_path(output, i);
            auto target = target_of(app, path);
            auto removed = target ? remove_regular_at(*target) : std::unexpected(target.error());
            if (!removed)
                summary.warnings.push_back(
                    "a sidecar from an earlier export at " + path +
                    " could not be removed and may describe a different file: " + removed.error());
            else if (*removed && i == 2 && !delivery.anchor_tsa_url)
                summary.warnings.push_back("removed " + path +
                                           ": a timestamp sidecar left by an earlier export to this path, "
                                           "which described a different file");
        }
    }

    // 11.
    std::optional<kivora_seal::anchor::AnchorRecord> anchor;
    if (delivery.anchor_tsa_url) {
        anchor = anchor_leaf_digest(delivery.bytes_sha256, *delivery.anchor_tsa_url, now_or("unknown"));
        if (anchor->anchored) {
            if (anchor->verified_at_generation &&
                !anchor->verified_at_generation->chain_validated_to_pinned_root)
                summary.warnings.emplace_back(unpinned_warning);
        } else {
            const std::string warning =
                "NOT timestamped: " + anchor->error.value_or("the timestamp authority could not be reached") +
                ". The redaction is complete, verified and sealed — only the optional timestamp proof is "
                "missing. Re-run with a connection to obtain one, or untick Timestamp proof to stop asking.";
            if (std::ranges::find(summary.warnings, warning) == summary.warnings.end())
                summary.warnings.push_back(warning);
        }
        auto text = anchor->serialize();
        if (!text) {
            summary.warnings.push_back("anchor record could not be serialized: " + text.error());
        } else if (auto written = write_sidecar(app, anchor_path, bytes_of(*text), refuse_if_exists);
                   !written) {
            summary.warnings.push_back("anchor sidecar could not be written: " + written.error());
        } else {
            summary.anchor_path = anchor_path;
        }
        summary.anchored = anchor->anchored;
    }

    // 12.
    if (auto written = write_sidecar(app, summary.audit_log_path, delivery.audit_json, refuse_if_exists);
        !written)
        summary.warnings.push_back("audit log sidecar could not be written: " + written.error());

    // 13.
    std::expected<std::string, std::string> html =
        html_record != nullptr ? kivora_seal::audit_html::render_release_check_html(*html_record, anchor)
                               : kivora_seal::audit_html::render_audit_html(
                                     std::get<kivora_seal::audit_v1::AuditReport>(delivery.report), anchor);
    if (!html) {
        summary.warnings.push_back("audit html sidecar could not be written: " + html.error());
    } else if (auto written = write_sidecar(app, summary.audit_html_path, bytes_of(*html), refuse_if_exists);
               !written) {
        summary.warnings.push_back("audit html sidecar could not be written: " + written.error());
    }

    // 14-15.
    if (ApprovedWritePaths* write = approved_write_paths(app)) {
        approve_output_sidecars(*write, output);
        note_session_written(app, output);
        for (std::size_t i = 0; i < sidecar_suffixes.size(); ++i)
            note_session_written(app, sidecar_path(output, i));
        // Published here and read back: a production manifest may record it as produced.
        OutputFacts facts{summary.sealed,       summary.all_passed,           summary.audit_v2_overall,
                          summary.audit_schema, summary.signature_public_key, summary.audit.size()};
        vouch_for_output(*write, output, delivery.bytes_sha256, std::move(facts));
    }
    note_native_document_digest(app, kivora_base::ascii_lower(delivery.bytes_sha256), output);
    log_funnel_event({funnel_timestamp(), "certificate_issued", std::nullopt});
    return summary;
}

} // namespace

std::expected<bool, std::string> remove_stale_sidecar(const std::string& path) {
    return remove_regular_at(PublishTarget(path));
}

void register_commit_delivery(Dispatcher& commands) {
    commands.register_command("commit_delivery", CommandRun::async, [](CommandCall& call) -> CommandResult {
        const ArgReader& args = call.args;
        auto id = args.text("deliveryId");
        if (!id) return std::unexpected(id.error());
        auto gates_value = args.value("gates");
        if (!gates_value) return std::unexpected(gates_value.error());
        auto gates = read_gate_outcomes(*gates_value);
        if (!gates) return std::unexpected(args.refusal("gates", gates.error().text));
        auto refuse = args.optional_boolean("refuseIfExists");
        if (!refuse) return std::unexpected(refuse.error());
        auto summary = commit_delivery(call.app, *id, *gates, refuse->value_or(false));
        if (!summary) return std::unexpected(summary.error());
        auto answer = kivora_base::parse_json(write_delivery_summary(*summary));
        if (!answer) return std::unexpected(std::string("internal error: the answer could not be written"));
        return std::move(*answer);
    });
}

} // namespace kivora_lib
