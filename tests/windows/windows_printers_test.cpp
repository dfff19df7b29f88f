// The printer list and queue checks on Wine's print spooler, which lists the
// queues of the private CUPS server wine_run.py starts.

#include <gtest/gtest.h>
#include <windows.h>

#include <winspool.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/printing/printing.hpp"
#include "windows/spooler_printers.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;
using windows_platform::JobSight;
using windows_platform::JobVerdict;
using windows_platform::SpoolerPrinters;

// A variable wine_run.py sets; a test without it fails rather than pass empty.
std::string required(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) ADD_FAILURE() << name << " is not set: run the tests through wine_run.py";
    return value ? value : "";
}

std::vector<std::string> queues_of_the_server() {
    std::vector<std::string> names;
    std::istringstream list(required("ONDESSA_TEST_PRINTERS"));
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    sort_printer_names(names);
    return names;
}

TEST(WindowsPrinters, ListsTheQueuesOfTheCupsServer) {
    const std::vector<std::string> expected = queues_of_the_server();
    ASSERT_EQ(expected.size(), 3u);
    SpoolerPrinters printers;
    PrinterList list = printers.list();
    EXPECT_EQ(list.printers, expected);
    EXPECT_EQ(list.default_printer, required("ONDESSA_TEST_DEFAULT_PRINTER"));
    EXPECT_EQ(json_compact(printer_list_json(list)),
              R"({"printers":[")" + expected[0] + R"(",")" + expected[1] + R"(",")" + expected[2] +
                  R"("],"default_printer":")" + required("ONDESSA_TEST_DEFAULT_PRINTER") + R"("})");
}

TEST(WindowsPrinters, ChecksQueuesBeforeAPrint) {
    const std::vector<std::string> queues = queues_of_the_server();
    ASSERT_FALSE(queues.empty());
    SpoolerPrinters printers;
    for (const std::string& queue : queues) {
        QueueCheck check = printers.check_queue(queue);
        EXPECT_TRUE(check.ready) << queue;
        EXPECT_EQ(check.queue, queue);
        EXPECT_GE(check.last_job, 0);
    }
    QueueCheck by_default = printers.check_queue("");
    EXPECT_TRUE(by_default.ready);
    EXPECT_EQ(by_default.queue, required("ONDESSA_TEST_DEFAULT_PRINTER"));
    QueueCheck missing = printers.check_queue("May-Khong-Co");
    EXPECT_FALSE(missing.ready);
    EXPECT_EQ(missing.queue, "");
}

TEST(WindowsPrinters, JudgesTheJobOfAPrint) {
    const struct Case {
        const char* name;
        JobSight sight;
        JobVerdict expected;
    } cases[] = {
        {"not listed yet", {false, false, 0, false, 2s}, JobVerdict::wait},
        {"never listed", {false, false, 0, false, 11s}, JobVerdict::printed},
        {"left the queue", {false, true, 0, false, 3s}, JobVerdict::printed},
        {"spooling", {true, false, JOB_STATUS_SPOOLING, false, 1s}, JobVerdict::wait},
        {"printing on a held queue", {true, true, JOB_STATUS_PRINTING, true, 1s}, JobVerdict::wait},
        {"printed", {true, true, JOB_STATUS_PRINTED, false, 1s}, JobVerdict::printed},
        {"complete", {true, true, JOB_STATUS_COMPLETE | JOB_STATUS_PRINTING, false, 1s}, JobVerdict::printed},
        {"error", {true, true, JOB_STATUS_ERROR | JOB_STATUS_PRINTING, false, 1s}, JobVerdict::failed_withdraw},
        {"printer offline", {true, true, JOB_STATUS_OFFLINE, false, 1s}, JobVerdict::failed_withdraw},
        {"paper out", {true, true, JOB_STATUS_PAPEROUT, false, 1s}, JobVerdict::failed_withdraw},
        {"waiting on a paused queue", {true, true, 0, true, 1s}, JobVerdict::failed_withdraw},
        {"being deleted", {true, true, JOB_STATUS_DELETING, false, 1s}, JobVerdict::failed},
        {"still waiting after a minute", {true, true, 0, false, 61s}, JobVerdict::unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_platform::judge_job(c.sight), c.expected) << c.name;
}

}  // namespace
}  // namespace ondessa
