#pragma once
// Prepared outputs waiting for their commit: each is kept in memory under a random delivery id until the
// front end has re-checked exactly these bytes and commits them, or gives up. At most four are kept, and
// never two for the same destination text (compared byte for byte, no case folding); the oldest
// registration makes room for a fifth. Nothing is saved: a restart forgets every pending delivery.
//
// The store's lock is held only to look up, copy, take, insert or remove, never while an output is made,
// checked or published. A delivery taken out of the store (take_pending_delivery) is consumed: it can be
// taken once.

#include "kivora_audit/audit_v1/report.hpp"
#include "kivora_audit/report_view/release_check_html_record.hpp"
#include "kivora_lib/delivery_answer.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/gate_kind.hpp"
#include "kivora_lib/sequenced_store.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivora_lib {

class App;

namespace pending_delivery {

inline constexpr std::size_t kMaxPendingDeliveries = 4;

inline constexpr std::string_view unknown_delivery =
    "no pending delivery with this id — it was already committed or aborted, was superseded by a newer "
    "redaction, or never existed";

// What the HTML sidecar of a delivery is rendered from: the release-check record of a version 2 output,
// or the version 1 report of a password-protected one.
using DeliveryReport =
    std::variant<kivora_seal::report_view::ReleaseCheckHtmlRecord, kivora_seal::audit_v1::AuditReport>;

struct PendingDelivery {
    DeliveryReport report;
    DeliverySummary summary;
    std::vector<std::uint8_t> bytes;         // the file to publish
    std::vector<std::uint8_t> audit_json;    // the .audit.json sidecar
    std::optional<std::string> expected_key; // the seal key fingerprint; none for an encrypted output
    bool report_embedded = false;            // audit_json is embedded in bytes as kivora-audit.json
    bool password_protected = false;
    std::string output_path;
    std::string bytes_sha256;
    std::optional<std::string> anchor_tsa_url;
    std::vector<GateKind> required_gates; // in gate order, each once
    std::uint64_t sequence = 0;           // set at registration
    std::uint32_t scanned_regions = 0;
    std::uint32_t ocr_words = 0;
};

class PendingDeliveries : public SequencedStore<PendingDelivery, kMaxPendingDeliveries> {
public:
    // Stores the delivery under id, after dropping every delivery for the same output path and, while four
    // or more are kept, the oldest; answers the sequence number given to it.
    std::uint64_t insert(std::string id, PendingDelivery delivery);
};

// The store of the running program, registered once (kept when already registered).
void register_pending_delivery_state(App& app);

// Draws the delivery id (32 lowercase hex digits) and stores the delivery; "delivery id: " and the
// system's text when the random source fails, and then nothing is stored.
std::expected<std::string, std::string> register_pending_delivery(App& app, PendingDelivery delivery);

// Takes the delivery out of the store: it cannot be taken again.
std::expected<PendingDelivery, std::string> take_pending_delivery(App& app, std::string_view id);

// pending_delivery_bytes { deliveryId } -> a copy of the staged bytes (the delivery stays);
// abort_delivery { deliveryId, reason } -> null, whether or not the delivery was there.
void register_pending_delivery_commands(Dispatcher& commands);

} // namespace pending_delivery

} // namespace kivora_lib
