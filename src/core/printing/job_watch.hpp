#pragma once
// When a direct print's job counts as printed, failed or still going. One
// rule for every print system: each translates what it shows of the job into
// these terms and acts on the verdict.

#include <chrono>

#include "core/printing/printing.hpp"

namespace ondessa {

// How often the print system is asked about the job.
inline constexpr auto kJobPollInterval = std::chrono::milliseconds(250);
// A receipt is done in seconds; a job still waiting after this long is left
// to the queue (neither closed as printed nor offered again).
inline constexpr auto kJobWatchLimit = std::chrono::seconds(60);
// Print systems that keep no job history drop a finished job at once.
inline constexpr auto kNoJobLimit = std::chrono::seconds(10);

// The print's job, at one look.
enum class JobState {
    absent,        // not listed, and not seen at an earlier look
    left,          // seen at an earlier look, no longer listed: it has left the queue
    waiting,       // queued or held, not being printed
    moving,        // being spooled or printed
    done,          // printed
    ended,         // cancelled, aborted or being deleted: nothing left to withdraw
    cannot_print,  // stopped by the print system or the printer (an error, offline, out of paper)
};

struct JobLook {
    JobState job = JobState::absent;
    // The queue is stopped, paused, offline or gone. Only looked at when
    // job_needs_queue(job).
    bool queue_held = false;
    // Since the watch started.
    std::chrono::steady_clock::duration waited{};
};

// failed_withdraw: the job will not print now. It is withdrawn, so that the
// receipt printed from the dialog is not followed by a second one when
// someone restarts it.
enum class JobVerdict { wait, printed, failed_withdraw, failed, unknown };

// Whether the verdict on a job in `state` depends on the queue's state.
bool job_needs_queue(JobState state);
JobVerdict judge_job(const JobLook& look);
// What the watch reports for a verdict other than wait.
JobOutcome outcome_of(JobVerdict verdict);

}  // namespace ondessa
