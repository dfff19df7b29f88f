#pragma once
// Every command a page may call, with its arguments and calling rules.

#include <span>
#include <string_view>

namespace ondessa {

// JSON types the page must send.
enum class ArgType {
    text,              // a string
    any,               // any JSON value
    printer_settings,  // object: receipt_printer (string, null or missing), print_directly (bool)
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// Which pages a command is granted to.
enum class Callers {
    own_pages,       // the application's own pages
    own_and_server,  // those and the pages of a granted spa server's origin
    // A granted server's pages, and the own pages once a server has been
    // granted (not before a spa server has been connected).
    server_grant,
};

// Refuses, with its own text, a caller the grant let through that is not
// one of the application's own pages.
enum class PageTest {
    none,
    settings_page,  // "Chỉ đổi được trong cửa sổ Cài đặt ứng dụng."
    own_page,       // "Chỉ dùng trong trang của ứng dụng."
};

enum class RunsOn {
    event_loop,
    worker_pool,
    // The serial worker: changes of the offline store, one at a time in the
    // order they arrived.
    in_order,
};

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;  // in reading order
    Callers callers;
    PageTest page_test;
    RunsOn runs;
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive; nullptr when there is no such command.
const CommandSpec* find_command(std::string_view name);

}  // namespace ondessa
