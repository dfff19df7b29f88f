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

constexpr CommandSpec kCommands[] = {
    {"desktop_information", none, true, no_test, sync},
    {"print_page", none, true, no_test, sync},
    {"list_printers", none, true, no_test, sync},
    {"read_settings", none, true, no_test, sync},
    {"save_settings", kSettingsArg, true, PageTest::settings_page, sync},
    {"connect_server", kAddressArg, true, PageTest::settings_page, async},
    {"open_settings", none, true, no_test, sync},
    {"open_external", kAddressArg, true, no_test, sync},
    {"test_print", none, true, no_test, sync},
    {"pending_update", none, true, no_test, sync},
    {"install_update", none, true, no_test, sync},
    {"reload_main_window", none, true, no_test, sync},
    {"offline_status", none, true, no_test, store_read},
    {"offline_save_data", kSaveDataArgs, true, no_test, store_change},
    {"offline_pending", none, true, no_test, store_read},
    {"offline_mark_sent", kMarkSentArgs, true, no_test, store_change},
    {"offline_mark_failed", kMarkFailedArgs, true, no_test, store_change},
    {"offline_clear", none, true, no_test, store_change},
    {"offline_open", none, true, no_test, sync},
    {"offline_banner_ack", none, true, no_test, sync},
    // Local pages reach it only through a server grant (which is also valid
    // for local pages), so not before a spa server has been connected.
    {"offline_wipe", none, false, no_test, store_change},
    {"offline_read_data", none, true, PageTest::own_page, store_read},
    // The print view's one receipt, instead of the whole data.
    {"offline_read_receipt", kPrintArgs, true, PageTest::own_page, store_read},
    {"offline_create_order", kOrderArg, true, PageTest::own_page, store_change},
    {"offline_retry", kUidArg, true, PageTest::own_page, store_change},
    {"offline_print", kPrintArgs, true, PageTest::own_page, sync},
    {"offline_check_connection", none, true, no_test, async},
};

constexpr std::string_view kServerCommands[] = {
    "desktop_information", "open_settings",      "open_external",     "list_printers",
    "print_page",          "pending_update",     "install_update",    "reload_main_window",
    "offline_status",      "offline_save_data",  "offline_pending",   "offline_mark_sent",
    "offline_mark_failed", "offline_clear",      "offline_open",      "offline_banner_ack",
    "offline_wipe",
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [&](const CommandSpec& c) { return c.name == name; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

std::span<const std::string_view> server_commands() { return kServerCommands; }

}  // namespace ondessa
