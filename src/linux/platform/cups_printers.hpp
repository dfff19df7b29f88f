#pragma once
// The printers of the current user as CUPS knows them.

#include "core/printing/printing.hpp"

namespace ondessa::linux_platform {

class CupsPrinters final : public PrinterSource {
public:
    // Destinations (queues and instances' base names) and the default one.
    // Blocks on the CUPS server for as long as it takes to answer.
    PrinterList list() override;
    QueueCheck check_queue(std::string_view printer) override;
    JobOutcome watch_job(const QueueCheck& before) override;
};

}  // namespace ondessa::linux_platform
