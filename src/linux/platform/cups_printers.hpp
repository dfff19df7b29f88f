#pragma once
// The printers of the current user as CUPS knows them.

#include "core/printing/job_watch.hpp"
#include "core/printing/printing.hpp"

namespace ondessa::linux_platform {

class CupsPrinters final : public PrinterSource {
public:
    // Destinations (queues and instances' base names) and the default one.
    // Blocks on the CUPS server for as long as it takes to answer.
    PrinterList list() override;
    QueueCheck check_queue(std::string_view printer) override;
    // Polls the queue's jobs; a job that cannot print now is cancelled.
    JobOutcome watch_job(const QueueCheck& before) override;
};

// A job's state as CUPS reports it (IPP_JSTATE_*), in the watch's terms.
JobState cups_job_state(int ipp_state);

}  // namespace ondessa::linux_platform
