#include "core/app/commands.hpp"
#include "core/app/store_access.hpp"
#include "core/printing/printing.hpp"
#include "core/server/device.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa {
namespace {

ConnectionFlags flags_of(const ApplicationState& state) {
    return ConnectionFlags{state.online.load(), state.slow.load()};
}

std::string_view text_arg(const json::object& args, std::string_view key) {
    return args.at(key).get_string();
}

// Every offline command starts by asking for the store.
template <class F>
Result<Reply> with_store(CommandContext& context, F&& body) {
    Result<std::shared_ptr<OfflineStore>> store = require_store(context.app.state);
    if (!store) return error(store.error());
    return body(**store);
}

}  // namespace

void register_offline_commands(CommandDispatcher& dispatcher) {
    dispatcher.register_body("offline_save_data", [](CommandContext& c, const json::object& args) {
        return with_store(c, [&](OfflineStore& store) {
            return null_reply_or_error(save_data(store, args.at("data"), text_arg(args, "user")));
        });
    });
    dispatcher.register_body("offline_status", [](CommandContext& c, const json::object&) {
        return with_store(c, [&](OfflineStore& store) -> Result<Reply> {
            Result<json::object> status = status_object(store, flags_of(c.app.state));
            if (!status) return error(status.error());
            return Reply(std::move(*status));
        });
    });
    dispatcher.register_body("offline_read_data", [](CommandContext& c, const json::object&) {
        return with_store(c, [&](OfflineStore& store) -> Result<Reply> {
            Result<std::string> page = page_object_json(store, c.app.platform.machine, flags_of(c.app.state));
            if (!page) return error(page.error());
            return Reply::raw_json(std::move(*page));
        });
    });
    dispatcher.register_body("offline_read_receipt", [](CommandContext& c, const json::object& args) {
        std::string_view kind = text_arg(args, "kind");
        std::string_view identifier = text_arg(args, "identifier");
        if (!valid_offline_receipt(kind, identifier)) return Result<Reply>(error(std::string(kBadOrderCodeMessage)));
        std::optional<Result<std::string>> prepared = c.app.state.receipts.take(kind, identifier);
        Result<std::string> receipt = prepared ? std::move(*prepared) : read_receipt(c.app.state, kind, identifier);
        if (!receipt) return Result<Reply>(error(receipt.error()));
        return Result<Reply>(Reply::raw_json(std::move(*receipt)));
    });
    dispatcher.register_body("offline_clear", [](CommandContext& c, const json::object&) {
        return with_store(c, [&](OfflineStore& store) { return null_reply_or_error(clear_data(store)); });
    });
    dispatcher.register_body("offline_wipe", [](CommandContext& c, const json::object&) {
        return with_store(c, [&](OfflineStore& store) -> Result<Reply> {
            Result<bool> wiped = wipe_store(store);
            if (!wiped) return error(wiped.error());
            return Reply(*wiped);
        });
    });
    dispatcher.register_body("offline_create_order", [](CommandContext& c, const json::object& args) {
        OrderDevice device{device_identifier(c.app.platform.machine), device_name(c.app.platform.machine)};
        return with_store(c, [&](OfflineStore& store) -> Result<Reply> {
            Result<LocalOrder> created = create_order(store, device, args.at("order"));
            if (!created) return error(created.error());
            return Reply(order_to_json(*created));
        });
    });
    dispatcher.register_body("offline_pending", [](CommandContext& c, const json::object&) {
        return with_store(c, [&](OfflineStore& store) -> Result<Reply> {
            Result<json::array> pending = pending_payloads(store);
            if (!pending) return error(pending.error());
            return Reply(std::move(*pending));
        });
    });
    dispatcher.register_body("offline_mark_sent", [](CommandContext& c, const json::object& args) {
        return with_store(c, [&](OfflineStore& store) {
            return null_reply_or_error(mark_sent(store, text_arg(args, "uid"), args.at("result")));
        });
    });
    dispatcher.register_body("offline_mark_failed", [](CommandContext& c, const json::object& args) {
        return with_store(c, [&](OfflineStore& store) {
            return null_reply_or_error(mark_failed(store, text_arg(args, "uid"), text_arg(args, "message")));
        });
    });
    dispatcher.register_body("offline_retry", [](CommandContext& c, const json::object& args) {
        return with_store(c, [&](OfflineStore& store) { return null_reply_or_error(retry_order(store, text_arg(args, "uid"))); });
    });
}

}  // namespace ondessa
