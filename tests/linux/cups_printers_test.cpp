// How the CUPS job states read in the watch's terms.

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "linux/platform/cups_printers.hpp"

namespace ondessa {
namespace {

TEST(CupsPrinters, ReadsEveryJobState) {
    struct Case {
        ipp_jstate_t cups;
        JobState expected;
    };
    const Case cases[] = {
        {IPP_JSTATE_PENDING, JobState::waiting},   {IPP_JSTATE_HELD, JobState::waiting},
        {IPP_JSTATE_PROCESSING, JobState::moving}, {IPP_JSTATE_STOPPED, JobState::cannot_print},
        {IPP_JSTATE_CANCELED, JobState::ended},    {IPP_JSTATE_ABORTED, JobState::ended},
        {IPP_JSTATE_COMPLETED, JobState::done},
    };
    for (const Case& c : cases) EXPECT_EQ(linux_platform::cups_job_state(c.cups), c.expected) << c.cups;
}

}  // namespace
}  // namespace ondessa
