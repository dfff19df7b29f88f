// The dispatcher's reading of command arguments, and the bodies of the
// commands that pages call with them, over a store in memory.
//
// Input: one call per line, "name arguments" where the arguments are JSON
// text as the window shell hands it over; a line starting with "!" comes
// from a page of the granted spa server instead of a local page.

#include "core/app/application_core.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/json.hpp"
#include "fuzz_check.hpp"
#include "support/store_sequence.hpp"

using namespace ondessa;

namespace {

// Commands whose bodies need no window, network or printer.
bool runs_here(std::string_view command) {
    for (std::string_view name :
         {"desktop_information", "read_settings", "save_settings", "pending_update", "offline_status",
          "offline_save_data", "offline_pending", "offline_mark_sent", "offline_mark_failed", "offline_clear",
          "offline_banner_ack", "offline_wipe", "offline_read_data", "offline_create_order", "offline_retry"}) {
        if (name == command) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MemoryStore m;
    testing::QueuedTasks tasks;
    ApplicationCore core(m.platform, tasks, "/cai-dat/cai-dat.json", default_settings(), m.store);
    core.state.access.grant_origin("https://spa1.example");
    CommandDispatcher& dispatcher = core.dispatcher;

    std::string_view input = fuzz::text_of(data, size);
    for (int calls = 0; !input.empty() && calls < 16; ++calls) {
        std::string_view line = input.substr(0, input.find('\n'));
        input.remove_prefix(std::min(input.size(), line.size() + 1));
        Caller caller = testing::local_caller();
        if (line.starts_with('!')) {
            caller = testing::server_caller();
            line.remove_prefix(1);
        }
        const std::string command(line.substr(0, line.find(' ')));
        const std::string_view text = line.size() > command.size() ? line.substr(command.size() + 1) : "";
        const CommandSpec* spec = find_command(command);
        if (spec == nullptr) continue;
        Result<json::value> read = parse_json_strict(text);
        std::optional<std::string> refused =
            read ? argument_error(*spec, *read) : std::optional<std::string>(read.error());
        if (read && !refused) {
            // Read and accepted: every argument is there with its type.
            for (const ArgSpec& arg : spec->args) {
                const json::value* value = read->as_object().if_contains(arg.key);
                fuzz::check(value != nullptr, "an accepted argument is present");
                fuzz::check(arg.type != ArgType::text || value->is_string(), "an accepted text is a string");
            }
        }
        if (!runs_here(command)) continue;

        // As the window shell hands over what the page's script sent.
        int answers = 0;
        std::optional<Result<std::string>> answer;
        dispatcher.handle_call(command, argument_text(std::string(text)), caller, [&](Result<std::string> r) {
            ++answers;
            answer.emplace(std::move(r));
        });
        tasks.drain();
        fuzz::check(answers == 1, "every call gets exactly one answer");
        fuzz::check(!refused || !answer->ok(), "a call with unreadable arguments fails");
        const bool long_for_the_window = spec->runs == RunsOn::event_loop && text.size() > kEventLoopArgumentLimit;
        if (!read && !core.state.access.refusal(command, caller) && !long_for_the_window) {
            fuzz::check(answer->error().starts_with("Dữ liệu gửi cho lệnh " + command + " "),
                        "a text the reader refuses is named as such");
        }
        if (answer->ok()) fuzz::check(parse_json_strict(answer->value()).ok(), "a result is one JSON document");
    }
    fuzz::check(testing::order_code_problems(*m.store).empty(), "no two orders share a code, the next code is new");
    return 0;
}
