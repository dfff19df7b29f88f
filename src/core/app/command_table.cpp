#include "core/app/command_table.hpp"

#include <algorithm>
#include <array>

namespace ondessa {
namespace {

constexpr std::span<const ArgSpec> none{};

constexpr ArgSpec kSettingsArg[] = {{"settings", ArgType::printer_settings}};
constexpr ArgSpec kAddressArg[] = {{"address", ArgType::text}};
constexpr ArgSpec kSaveDataArgs[] = {{"data", ArgType::any}, {"user", ArgType::text}};
constexpr ArgSpec kMarkSentArgs[] = {{"uid", ArgType::text}, {"result", ArgType::any}};
constexpr ArgSpec kMarkFailedArgs[] = {{"uid", ArgType::text}, {"message", ArgType::text}};
constexpr ArgSpec kOrderArg[] = {{"order", ArgType::any}};
constexpr ArgSpec kUidArg[] = {{"uid", ArgType::text}};
constexpr ArgSpec kPrintArgs[] = {{"kind", ArgType::text}, {"identifier", ArgType::text}};

constexpr auto sync = RunsOn::event_loop;
constexpr auto async = RunsOn::worker_pool;
// Nothing on the window's thread touches the disk, a flush or the keyring:
// the store's reads run on the pool (files are replaced whole, so they may
// run beside a change), its changes on the serial worker.
constexpr auto store_read = RunsOn::worker_pool;
constexpr auto store_change = RunsOn::in_order;
constexpr auto no_test = PageTest::none;
constexpr auto own = Callers::own_pages;
constexpr auto both = Callers::own_and_server;
constexpr auto grant = Callers::server_grant;

constexpr CommandSpec kCommands[] = {
    {"desktop_information", none, both, no_test, sync},
    {"print_page", none, both, no_test, sync},
    {"list_printers", none, both, no_test, sync},
    {"read_settings", none, own, no_test, sync},
    {"save_settings", kSettingsArg, own, PageTest::settings_page, sync},
    {"connect_server", kAddressArg, own, PageTest::settings_page, async},
    {"open_settings", none, both, no_test, sync},
    {"open_external", kAddressArg, both, no_test, sync},
    {"test_print", none, own, no_test, sync},
    {"pending_update", none, both, no_test, sync},
    {"install_update", none, both, no_test, sync},
    {"reload_main_window", none, both, no_test, sync},
    {"offline_status", none, both, no_test, store_read},
    {"offline_save_data", kSaveDataArgs, both, no_test, store_change},
    {"offline_pending", none, both, no_test, store_read},
    {"offline_mark_sent", kMarkSentArgs, both, no_test, store_change},
    {"offline_mark_failed", kMarkFailedArgs, both, no_test, store_change},
    {"offline_clear", none, both, no_test, store_change},
    {"offline_open", none, both, no_test, sync},
    {"offline_banner_ack", none, both, no_test, sync},
    {"offline_wipe", none, grant, no_test, store_change},
    {"offline_read_data", none, own, PageTest::own_page, store_read},
    // The print view's one receipt, instead of the whole data.
    {"offline_read_receipt", kPrintArgs, own, PageTest::own_page, store_read},
    {"offline_create_order", kOrderArg, own, PageTest::own_page, store_change},
    {"offline_retry", kUidArg, own, PageTest::own_page, store_change},
    {"offline_print", kPrintArgs, own, PageTest::own_page, sync},
    {"offline_check_connection", none, own, no_test, async},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [&](const CommandSpec& c) { return c.name == name; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace ondessa
