#include <gtest/gtest.h>

#include "core/printing/job_watch.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;

TEST(JobWatch, JudgesEveryLook) {
    struct Case {
        const char* name;
        JobLook look;
        JobVerdict expected;
    };
    const Case cases[] = {
        {"not listed yet", {JobState::absent, false, 2s}, JobVerdict::wait},
        {"not listed at the limit", {JobState::absent, false, kNoJobLimit}, JobVerdict::wait},
        {"never listed", {JobState::absent, false, 11s}, JobVerdict::printed},
        {"never listed, the queue held", {JobState::absent, true, 11s}, JobVerdict::printed},
        {"left the queue at once", {JobState::left, false, 1s}, JobVerdict::printed},
        {"printed", {JobState::done, false, 1s}, JobVerdict::printed},
        {"printed late on a held queue", {JobState::done, true, 90s}, JobVerdict::printed},
        {"cancelled", {JobState::ended, false, 1s}, JobVerdict::failed},
        {"cancelled late", {JobState::ended, false, 90s}, JobVerdict::failed},
        {"stopped by the printer", {JobState::cannot_print, false, 1s}, JobVerdict::failed_withdraw},
        {"stopped by the printer late", {JobState::cannot_print, false, 90s}, JobVerdict::failed_withdraw},
        {"queued", {JobState::waiting, false, 1s}, JobVerdict::wait},
        {"queued on a held queue", {JobState::waiting, true, 1s}, JobVerdict::failed_withdraw},
        {"queued after a minute", {JobState::waiting, false, 61s}, JobVerdict::unknown},
        {"queued at the limit", {JobState::waiting, false, kJobWatchLimit}, JobVerdict::wait},
        {"printing", {JobState::moving, false, 1s}, JobVerdict::wait},
        {"printing on a held queue", {JobState::moving, true, 1s}, JobVerdict::wait},
        {"printing after a minute", {JobState::moving, true, 61s}, JobVerdict::unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(judge_job(c.look), c.expected) << c.name;
}

TEST(JobWatch, AsksForTheQueueOnlyWhereItDecides) {
    // Every state but a queued job is judged the same on a held queue.
    for (JobState state : {JobState::absent, JobState::left, JobState::waiting, JobState::moving, JobState::done,
                           JobState::ended, JobState::cannot_print}) {
        for (auto waited : {1s, 11s, 61s}) {
            if (judge_job({state, true, waited}) != judge_job({state, false, waited})) {
                EXPECT_TRUE(job_needs_queue(state)) << static_cast<int>(state) << " " << waited.count();
            }
        }
    }
    EXPECT_TRUE(job_needs_queue(JobState::waiting));
}

TEST(JobWatch, ReportsTheOutcomeOfAVerdict) {
    EXPECT_EQ(outcome_of(JobVerdict::printed), JobOutcome::printed);
    EXPECT_EQ(outcome_of(JobVerdict::failed), JobOutcome::failed);
    EXPECT_EQ(outcome_of(JobVerdict::failed_withdraw), JobOutcome::failed);
    EXPECT_EQ(outcome_of(JobVerdict::unknown), JobOutcome::unknown);
}

}  // namespace
}  // namespace ondessa
