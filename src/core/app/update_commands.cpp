#include "core/app/commands.hpp"
#include "core/updates/update_signature.hpp"
#include "core/updates/updater.hpp"

namespace ondessa {

void register_update_commands(CommandDispatcher& dispatcher) {
    dispatcher.register_body("pending_update", [](CommandContext& c, const json::object&) {
        std::optional<PendingUpdate> pending = c.app.state.pending_update.copy();
        if (!pending) return Result<Reply>(Reply(nullptr));
        json::array notes;
        for (const std::string& line : pending->notes) notes.emplace_back(line);
        json::object answer;
        answer["version"] = pending->version;
        answer["notes"] = std::move(notes);
        return Result<Reply>(Reply(std::move(answer)));
    });
    dispatcher.register_body("install_update", [](CommandContext& c, const json::object&) {
        Status installed = install_update(updater_services(c.app), kUpdatePublicKey);
        if (!installed) return Result<Reply>(error(installed.error()));
        return Result<Reply>(Reply(nullptr));
    });
}

}  // namespace ondessa
