#pragma once
// Which windows exist, where their pages may go, and the window commands.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/application.hpp"
#include "core/app/navigation.hpp"
#include "core/window_shell.hpp"

namespace ondessa {

inline constexpr std::string_view kMainWindowLabel = "chinh";
inline constexpr std::string_view kSettingsWindowLabel = "cai-dat";
inline constexpr std::string_view kNumberedWindowPrefix = "in-";

inline constexpr std::string_view kSetupPage = "index.html#thiet-lap";
inline constexpr std::string_view kSettingsPage = "index.html#cai-dat";
inline constexpr std::string_view kOfflinePage = "mat-mang.html";

// "ondessa://app/" followed by the page.
std::string local_page_address(std::string_view page);

// The process-wide number of print and pop-up windows: 1, 2, 3, ...
unsigned next_window_number();
std::string numbered_window_label(unsigned number);

// The shell's answer when a command names a window that is not (or no longer) open.
std::string missing_window_message(std::string_view label);

WindowSpec main_window_spec(std::string first_address);

// What room a screen leaves for windows: its work area where the system
// gives one (without panels), else the whole monitor.
struct ScreenArea {
    int width = 0;
    int height = 0;
};
// Room kept for the title bar the window manager draws above a window.
inline constexpr int kTitleBarAllowance = 48;
// The spec with its size and minimum size cut to what fits the screen, the
// title bar included; an unknown screen (0) changes nothing.
WindowSpec fit_to_screen(WindowSpec spec, ScreenArea screen);
WindowSpec settings_window_spec();
WindowSpec print_window_spec(unsigned number, std::string address);
WindowSpec popup_window_spec(unsigned number);

// The saved server address, normalised; nothing when unset or unusable.
std::optional<std::string> saved_server_origin(ApplicationState& state);

// Opens https, http, mailto and tel addresses with the desktop's handler;
// ignores everything else.
void open_externally(WindowShell& shell, std::string_view address);

// Moves the main window to the spa's back office.
Status open_back_office(Application& app, std::string_view origin);
// Shows the offline order page in the main window, if it exists.
void open_offline_page(Application& app);

// The main window's first page: the setup page, the back office, or the
// offline page when data is on the machine and the server does not answer.
// Grants the saved origin before any page loads.
struct FirstPage {
    std::string address;
    bool online = true;
};
using ReachabilityProbe = bool (*)(Application& app, std::string_view origin);
FirstPage choose_first_page(Application& app, ReachabilityProbe probe);
// The start-up probe, N = 3.
bool startup_probe(Application& app, std::string_view origin);

}  // namespace ondessa
