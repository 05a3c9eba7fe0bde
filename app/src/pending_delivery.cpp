#include "kivora_lib/pending_delivery.hpp"

#include "base/random.hpp"
#include "kivora_lib/app.hpp"

#include <algorithm>

namespace kivora_lib::pending_delivery {

using kivora_base::JsonValue;

std::uint64_t PendingDeliveries::insert(std::string id, PendingDelivery delivery) {
    std::erase_if(entries_,
                  [&](const auto& entry) { return entry.second.output_path == delivery.output_path; });
    while (entries_.size() >= kMaxPendingDeliveries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.sequence < b.second.sequence;
        });
        entries_.erase(oldest);
    }
    delivery.sequence = next_sequence_++;
    const std::uint64_t sequence = delivery.sequence;
    entries_.insert_or_assign(std::move(id), std::move(delivery));
    return sequence;
}

std::optional<PendingDelivery> PendingDeliveries::take(std::string_view id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    PendingDelivery delivery = std::move(it->second);
    entries_.erase(it);
    return delivery;
}

const PendingDelivery* PendingDeliveries::find(std::string_view id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

bool PendingDeliveries::remove(std::string_view id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

namespace {

std::shared_ptr<Guarded<PendingDeliveries>> store_of(App& app) {
    register_pending_delivery_state(app);
    return app.states().get<PendingDeliveries>();
}

} // namespace

void register_pending_delivery_state(App& app) {
    app.states().manage<PendingDeliveries>();
}

std::expected<std::string, std::string> register_pending_delivery(App& app, PendingDelivery delivery) {
    auto id = kivora_base::random_id_hex32();
    if (!id) return std::unexpected("delivery id: " + id.error());
    store_of(app)->with([&](PendingDeliveries& store) { store.insert(*id, std::move(delivery)); });
    return *id;
}

std::expected<PendingDelivery, std::string> take_pending_delivery(App& app, std::string_view id) {
    auto taken = store_of(app)->with([&](PendingDeliveries& store) { return store.take(id); });
    if (!taken) return std::unexpected(std::string(unknown_delivery));
    return std::move(*taken);
}

void register_pending_delivery_commands(Dispatcher& commands) {
    commands.register_command(
        "pending_delivery_bytes", CommandRun::sync, [](CommandCall& call) -> CommandResult {
            auto id = call.args.text("deliveryId");
            if (!id) return std::unexpected(id.error());
            auto copy = store_of(call.app)->with([&](PendingDeliveries& store) -> std::optional<Bytes> {
                const PendingDelivery* found = store.find(*id);
                if (found == nullptr) return std::nullopt;
                return found->bytes;
            });
            if (!copy) return std::unexpected(std::string(unknown_delivery));
            return CommandAnswer(std::move(*copy));
        });
    commands.register_command("abort_delivery", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto id = call.args.text("deliveryId");
        if (!id) return std::unexpected(id.error());
        auto reason = call.args.text("reason");
        if (!reason) return std::unexpected(reason.error());
        store_of(call.app)->with([&](PendingDeliveries& store) { store.remove(*id); });
        return JsonValue(nullptr);
    });
}

} // namespace kivora_lib::pending_delivery
