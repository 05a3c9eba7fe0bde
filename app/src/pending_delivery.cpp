/*
 * Keeps produced bytes under a random id until they are collected or aborted.
 * register_pending_delivery hands out the id, pending_delivery_bytes copies the bytes for the
 * page, and take_pending_delivery or abort_delivery ends the wait. All of them reach one store in
 * the app's states, under its lock.
 */
#include "kivora_lib/pending_delivery.hpp"

#include "base/random.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/native_documents.hpp"

namespace kivora_lib::pending_delivery {

using kivora_base::JsonValue;

// Keeps at most one delivery per output path: an older one for the same path is dropped first, and
// its id then answers unknown_delivery.
std::uint64_t PendingDeliveries::insert(std::string id, PendingDelivery delivery) {
    erase_values_if([&](const PendingDelivery& held) { return held.output_path == delivery.output_path; });
    return SequencedStore::insert(std::move(id), std::move(delivery));
}

namespace {

// Registers on each use, so no caller depends on an earlier registration.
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
            std::string output;
            // Copies the bytes and leaves the delivery in the store, so the id still works for
            // take_pending_delivery afterwards.
            auto copy = store_of(call.app)->with([&](PendingDeliveries& store) -> std::optional<Bytes> {
                const PendingDelivery* found = store.find(*id);
                if (found == nullptr) return std::nullopt;
                output = found->output_path;
                return found->bytes;
            });
            if (!copy) return std::unexpected(std::string(unknown_delivery));
            // Runs after the store's lock is released, and before the bytes are moved into the
            // answer.
            note_native_document(call.app, *copy, std::move(output));
            return CommandAnswer(std::move(*copy));
        });
    commands.register_command("abort_delivery", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto id = call.args.text("deliveryId");
        if (!id) return std::unexpected(id.error());
        auto reason = call.args.text("reason");
        if (!reason) return std::unexpected(reason.error());
        // The outcome is not looked at, so an id that is already gone also answers null.
        store_of(call.app)->with([&](PendingDeliveries& store) { store.remove(*id); });
        return JsonValue(nullptr);
    });
}

} // namespace kivora_lib::pending_delivery
