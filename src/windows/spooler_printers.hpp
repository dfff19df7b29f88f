#pragma once
// The printers of the current user as the Windows print spooler knows them.

#include <windows.h>

#include <chrono>
#include <optional>

#include "core/printing/job_watch.hpp"
#include "core/printing/printing.hpp"

namespace ondessa::windows_platform {

class SpoolerPrinters final : public PrinterSource {
public:
    // EnumPrintersW (local printers and connections, level 4) and
    // GetDefaultPrinterW.
    PrinterList list() override;
    // OpenPrinterW and GetPrinterW level 2: a queue that is paused, being
    // deleted or set to work offline is not ready.
    QueueCheck check_queue(std::string_view printer) override;
    // Polls the queue's jobs (EnumJobsW); a job that cannot print now is
    // withdrawn (SetJobW) so that a reprint from the dialog is not followed
    // by a second receipt.
    JobOutcome watch_job(const QueueCheck& before) override;
};

// One look at the print's job during watch_job.
struct JobSight {
    bool found = false;           // the queue lists the job now
    bool seen_before = false;     // it was listed at an earlier look
    DWORD job_status = 0;         // JOB_STATUS_* of the job, when found
    bool queue_held = false;      // the queue is paused or set to work offline
    std::chrono::steady_clock::duration waited{};
};

using ondessa::JobVerdict;

// What a look means: ondessa::judge_job on the look in its terms.
JobVerdict judge_job(const JobSight& sight);

}  // namespace ondessa::windows_platform
