#include "linux/platform/cups_printers.hpp"

#include <cups/cups.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/printing/job_watch.hpp"

namespace ondessa::linux_platform {
namespace {

using Clock = std::chrono::steady_clock;

bool option_is(const cups_dest_t& dest, const char* name, const char* value) {
    const char* got = cupsGetOption(name, dest.num_options, dest.options);
    return got != nullptr && std::string_view(got) == value;
}

// The queue's state, fresh from the server; nothing when it is not there.
// "queue/instance" names an instance of a queue, whose jobs are the queue's.
cups_dest_t* find_queue(std::string_view printer) {
    if (printer.empty()) return cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    std::string name(printer);
    std::string instance;
    if (auto slash = name.find('/'); slash != std::string::npos) {
        instance = name.substr(slash + 1);
        name.resize(slash);
    }
    return cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), instance.empty() ? nullptr : instance.c_str());
}

bool queue_stopped(const cups_dest_t& dest) {
    return option_is(dest, "printer-state", "5");
}

// The queue's newest job id, and the state of its first job after `after`
// (0 when there is none yet).
struct Jobs {
    int newest = 0;
    int first_after = 0;
    ipp_jstate_t first_state = static_cast<ipp_jstate_t>(0);
};

Jobs jobs_of(const std::string& queue, int after) {
    Jobs out;
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id > out.newest) out.newest = jobs[i].id;
        if (jobs[i].id > after && (out.first_after == 0 || jobs[i].id < out.first_after)) {
            out.first_after = jobs[i].id;
            out.first_state = jobs[i].state;
        }
    }
    cupsFreeJobs(count, jobs);
    return out;
}

}  // namespace

PrinterList CupsPrinters::list() {
    PrinterList out;
    cups_dest_t* dests = nullptr;
    // A server that cannot be reached gives no destinations, not an error.
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        if (dest.name == nullptr) continue;
        if (dest.instance != nullptr) {
            // Instances (lpoptions) are settings of a queue, not printers of
            // their own; but one can be the default, under its full name.
            if (dest.is_default) out.default_printer = std::string(dest.name) + "/" + dest.instance;
            continue;
        }
        out.printers.emplace_back(dest.name);
        if (dest.is_default) out.default_printer = dest.name;
    }
    cupsFreeDests(count, dests);
    sort_printer_names(out.printers);
    return out;
}

QueueCheck CupsPrinters::check_queue(std::string_view printer) {
    QueueCheck out;
    cups_dest_t* dest = find_queue(printer);
    if (dest == nullptr) return out;
    out.queue = dest->instance == nullptr ? std::string(dest->name)
                                          : std::string(dest->name) + "/" + dest->instance;
    out.ready = !queue_stopped(*dest) && !option_is(*dest, "printer-is-accepting-jobs", "false");
    out.last_job = jobs_of(dest->name, 0).newest;
    cupsFreeDests(1, dest);
    return out;
}

JobState cups_job_state(int ipp_state) {
    switch (ipp_state) {
    case IPP_JSTATE_COMPLETED: return JobState::done;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED: return JobState::ended;
    // Stopped by the server: it could not reach the device.
    case IPP_JSTATE_STOPPED: return JobState::cannot_print;
    case IPP_JSTATE_PROCESSING: return JobState::moving;
    default: return JobState::waiting;
    }
}

JobOutcome CupsPrinters::watch_job(const QueueCheck& before) {
    std::string queue = before.queue.substr(0, before.queue.find('/'));
    const Clock::time_point start = Clock::now();
    while (true) {
        Jobs jobs = jobs_of(queue, before.last_job);
        JobLook look;
        // A job no longer listed is not told from one never listed: a server
        // without job history drops a finished job at once.
        look.job = jobs.first_after == 0 ? JobState::absent : cups_job_state(jobs.first_state);
        if (job_needs_queue(look.job)) {
            cups_dest_t* dest = find_queue(before.queue);
            look.queue_held = dest == nullptr || queue_stopped(*dest);
            if (dest != nullptr) cupsFreeDests(1, dest);
        }
        look.waited = Clock::now() - start;
        JobVerdict verdict = judge_job(look);
        if (verdict == JobVerdict::failed_withdraw) {
            cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), jobs.first_after, 0);
        }
        if (verdict != JobVerdict::wait) return outcome_of(verdict);
        std::this_thread::sleep_for(kJobPollInterval);
    }
}

}  // namespace ondessa::linux_platform
