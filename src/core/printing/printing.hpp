#pragma once
// The machine's printers and what a print is asked with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/window_shell.hpp"

namespace ondessa {

struct PrinterList {
    std::vector<std::string> printers;
    std::optional<std::string> default_printer;
};

// A queue as it was just before a direct print.
struct QueueCheck {
    // It exists, is not stopped (paused) and accepts jobs.
    bool ready = false;
    // Its own name: the default queue's when no printer was named.
    std::string queue;
    // The newest job it knew of, so that the print's own job can be told apart.
    int last_job = 0;
};

// How the print's job ended. Unknown: it was still not done when watching
// stopped, so neither a printed receipt nor a failure can be claimed.
enum class JobOutcome { printed, failed, unknown };

// Where the printers come from. A failure of the system gives an empty list
// and/or no default; it is never an error. All three block on the print
// system, so they are called off the event loop but for `list`.
class PrinterSource {
public:
    virtual ~PrinterSource() = default;
    virtual PrinterList list() = 0;
    // `printer` empty: the default queue. A queue that cannot be found is not ready.
    virtual QueueCheck check_queue(std::string_view printer) = 0;
    // Waits, for a bounded time, until the queue's first job after `before`
    // has ended: completed is printed; aborted, cancelled or stopped, or the
    // queue stopped with the job still waiting, is failed. No job showing up
    // at all (a server that keeps no history) counts as printed.
    virtual JobOutcome watch_job(const QueueCheck& before) = 0;
};

// Ascending by UTF-8 bytes ("HP" < "Xprinter" < "hp"), duplicates kept.
void sort_printer_names(std::vector<std::string>& names);
// {"printers":[...],"default_printer":name or null}, sorted.
json::value printer_list_json(PrinterList list);

inline constexpr std::string_view kBadOrderCodeMessage = "Mã đơn không hợp lệ.";
inline constexpr std::string_view kTestReceiptPage = "index.html#in-thu";

// Kind "may" or "don"; identifier of ASCII letters, digits and "-" only
// (empty allowed), so that it can go into the query as it is.
bool valid_offline_receipt(std::string_view kind, std::string_view identifier);
// The serialized value of "size": one length (a square page, as CSS has it)
// or two, in mm, cm, Q, in, pt, pc or px. Keywords (A4, landscape, auto)
// give nothing, leaving the printer's own paper.
std::optional<PageSize> page_size_from_css(std::string_view value);
// The paper a page hands print_page ({"width_mm": w, "height_mm": h}): finite
// numbers of a paper's range (10-500 mm wide, 10-5000 mm tall), else nothing.
std::optional<PageSize> page_size_from_arguments(const json::value* paper);

}  // namespace ondessa
