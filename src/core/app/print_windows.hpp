#pragma once
// The print windows and printing a window's page on the machine's printers.

#include <optional>
#include <string>
#include <string_view>

#include "core/app/application.hpp"
#include "core/printing/printing.hpp"

namespace ondessa {

// "mat-mang.html?in={kind}&ma={identifier}"; the pair must be valid.
std::string offline_receipt_page(std::string_view kind, std::string_view identifier);

// Prints the window: with print_directly on, straight to the receipt printer
// (or the default one), closing a print window ("in-…") once its job has
// printed, and falling back to the dialog in the same window when the queue
// is paused, rejects jobs or is missing, or the job fails; otherwise the
// dialog. Answers as soon as the print is handed over. `paper`: see
// WindowShell::print_window.
Status print_page(Application& app, std::string_view window_label, std::optional<PageSize> paper = std::nullopt);

}  // namespace ondessa
