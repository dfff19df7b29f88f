#include "core/printing/job_watch.hpp"

namespace ondessa {

bool job_needs_queue(JobState state) {
    // A job waiting on a queue that has stopped will not print now.
    return state == JobState::waiting;
}

JobVerdict judge_job(const JobLook& look) {
    switch (look.job) {
    case JobState::done:
    case JobState::left: return JobVerdict::printed;
    case JobState::ended: return JobVerdict::failed;
    case JobState::cannot_print: return JobVerdict::failed_withdraw;
    case JobState::absent: return look.waited > kNoJobLimit ? JobVerdict::printed : JobVerdict::wait;
    case JobState::waiting:
        if (look.queue_held) return JobVerdict::failed_withdraw;
        break;
    case JobState::moving: break;
    }
    return look.waited > kJobWatchLimit ? JobVerdict::unknown : JobVerdict::wait;
}

JobOutcome outcome_of(JobVerdict verdict) {
    switch (verdict) {
    case JobVerdict::printed: return JobOutcome::printed;
    case JobVerdict::failed:
    case JobVerdict::failed_withdraw: return JobOutcome::failed;
    case JobVerdict::wait:
    case JobVerdict::unknown: break;
    }
    return JobOutcome::unknown;
}

}  // namespace ondessa
