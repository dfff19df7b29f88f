#include "spooler_printers.hpp"

#include <winspool.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utf16.hpp"

namespace ondessa::windows_platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kJobCannotPrint = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT |
                                  JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION;
constexpr DWORD kJobGone = JOB_STATUS_DELETING | JOB_STATUS_DELETED;
constexpr DWORD kJobDone = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
constexpr DWORD kJobMoving = JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING;

// A buffer for the spooler's variable-length records, aligned for them.
struct SpoolerBuffer {
    explicit SpoolerBuffer(DWORD bytes)
        : storage(new std::max_align_t[bytes / sizeof(std::max_align_t) + 1]), size(bytes) {}
    BYTE* data() { return reinterpret_cast<BYTE*>(storage.get()); }
    std::unique_ptr<std::max_align_t[]> storage;
    DWORD size;
};

class Printer {
public:
    explicit Printer(const std::wstring& name) {
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &handle_, &access)) handle_ = nullptr;
    }
    ~Printer() {
        if (handle_ != nullptr) ClosePrinter(handle_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    bool is_open() const { return handle_ != nullptr; }
    HANDLE get() const { return handle_; }

    // Paused, being deleted or working offline: jobs wait instead of printing.
    std::optional<bool> held() const {
        DWORD needed = 0;
        GetPrinterW(handle_, 2, nullptr, 0, &needed);
        if (needed == 0) return std::nullopt;
        SpoolerBuffer buffer(needed);
        if (!GetPrinterW(handle_, 2, buffer.data(), buffer.size, &needed)) return std::nullopt;
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        return (info->Status & (PRINTER_STATUS_PAUSED | PRINTER_STATUS_PENDING_DELETION)) != 0 ||
               (info->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
    }

    struct Job {
        DWORD id;
        DWORD status;
    };
    std::vector<Job> jobs() const {
        std::vector<Job> out;
        DWORD needed = 0, count = 0;
        EnumJobsW(handle_, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &count);
        if (needed == 0) return out;
        SpoolerBuffer buffer(needed);
        if (!EnumJobsW(handle_, 0, 0xFFFFFFFF, 1, buffer.data(), buffer.size, &needed, &count)) {
            return out;
        }
        const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) out.push_back({info[i].JobId, info[i].Status});
        return out;
    }

private:
    HANDLE handle_ = nullptr;
};

std::optional<std::wstring> default_printer_name() {
    DWORD length = 0;
    GetDefaultPrinterW(nullptr, &length);
    if (length == 0) return std::nullopt;
    std::wstring name(length, L'\0');
    if (!GetDefaultPrinterW(name.data(), &length)) return std::nullopt;
    name.resize(name.find(L'\0') == std::wstring::npos ? name.size() : name.find(L'\0'));
    return name;
}

// The first job after `after`, the way the spooler numbers them.
std::optional<Printer::Job> first_job_after(const Printer& printer, DWORD after) {
    std::optional<Printer::Job> first;
    for (const Printer::Job& job : printer.jobs()) {
        if (job.id > after && (!first || job.id < first->id)) first = job;
    }
    return first;
}

// A look in the watch's terms, the first bit that settles it winning. A job
// the spooler no longer lists after it was seen has left the queue (Windows
// keeps no printed jobs unless told to).
JobState spooler_job_state(const JobSight& sight) {
    if (!sight.found) return sight.seen_before ? JobState::left : JobState::absent;
    if (sight.job_status & kJobDone) return JobState::done;
    if (sight.job_status & kJobGone) return JobState::ended;
    if (sight.job_status & kJobCannotPrint) return JobState::cannot_print;
    if (sight.job_status & kJobMoving) return JobState::moving;
    return JobState::waiting;
}

}  // namespace

JobVerdict judge_job(const JobSight& sight) {
    return ondessa::judge_job({spooler_job_state(sight), sight.queue_held, sight.waited});
}

PrinterList SpoolerPrinters::list() {
    PrinterList out;
    constexpr DWORD kWhich = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    EnumPrintersW(kWhich, nullptr, 4, nullptr, 0, &needed, &count);
    if (needed > 0) {
        SpoolerBuffer buffer(needed);
        if (EnumPrintersW(kWhich, nullptr, 4, buffer.data(), buffer.size, &needed, &count)) {
            const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
            for (DWORD i = 0; i < count; ++i) {
                if (info[i].pPrinterName == nullptr) continue;
                std::wstring_view name = info[i].pPrinterName;
                if (!is_valid_utf16(name)) continue;
                out.printers.push_back(utf8_from_utf16(name));
            }
        }
    }
    if (std::optional<std::wstring> name = default_printer_name()) {
        out.default_printer = utf8_from_utf16(*name);
    }
    sort_printer_names(out.printers);
    return out;
}

QueueCheck SpoolerPrinters::check_queue(std::string_view printer) {
    QueueCheck out;
    std::optional<std::wstring> name = printer.empty() ? default_printer_name() : utf16_from_utf8(printer);
    if (!name || name->empty()) return out;
    Printer queue(*name);
    if (!queue.is_open()) return out;
    out.queue = utf8_from_utf16(*name);
    // A state that cannot be read is not taken for a stopped queue.
    out.ready = !queue.held().value_or(false);
    for (const Printer::Job& job : queue.jobs()) {
        out.last_job = std::max(out.last_job, static_cast<int>(job.id));
    }
    return out;
}

JobOutcome SpoolerPrinters::watch_job(const QueueCheck& before) {
    std::optional<std::wstring> name = utf16_from_utf8(before.queue);
    if (!name) return JobOutcome::unknown;
    Printer queue(*name);
    if (!queue.is_open()) return JobOutcome::failed;
    const Clock::time_point start = Clock::now();
    const DWORD after = static_cast<DWORD>(std::max(before.last_job, 0));
    JobSight sight;
    for (;;) {
        std::optional<Printer::Job> job = first_job_after(queue, after);
        sight.seen_before = sight.seen_before || sight.found;
        sight.found = job.has_value();
        sight.job_status = job ? job->status : 0;
        sight.queue_held = job && queue.held().value_or(false);
        sight.waited = Clock::now() - start;
        JobVerdict verdict = judge_job(sight);
        if (verdict == JobVerdict::failed_withdraw) SetJobW(queue.get(), job->id, 0, nullptr, JOB_CONTROL_DELETE);
        if (verdict != JobVerdict::wait) return outcome_of(verdict);
        std::this_thread::sleep_for(kJobPollInterval);
    }
}

}  // namespace ondessa::windows_platform
