// The store's whole life on a disk that fails: every call of every kind the
// store makes fails once, in turn (a read or write error, a full disk, a
// flush that fails), the rest of the life goes on, and then:
//   - every failure reached the page as one of the store's sentences;
//   - whatever an operation reported done was on the disk at that moment:
//     a power cut right after it would not undo it;
//   - the next start, after the life and after a power cut at its end,
//     opens the store with its own key, finds no code twice and a counter
//     past every code, and finds every order where the page was told it is.

#include <gtest/gtest.h>

#include <iostream>

#include "support/crash_disk.hpp"
#include "support/store_sequence.hpp"

namespace ondessa {
namespace {

using testing::DiskImage;
using testing::FaultKind;
using testing::RecordingFiles;

const Path kRoot = "/ondessa";

bool watched(const Path& path) { return path.extension() != ".tam"; }

struct FaultRun {
    std::vector<std::string> problems;
    std::size_t failed_operations = 0;
};

// The life, with the `nth` call of `kind` failing (none when nth is 0).
FaultRun run_with_fault(RecordingFiles& files, FaultKind kind, std::size_t nth) {
    if (nth > 0) files.fail_call(kind, nth);
    testing::SequencePlatform fakes(files);
    testing::StoreSession session(fakes, kRoot);
    FaultRun out;
    for (const testing::SessionOperation& op : testing::mixed_sequence()) {
        if (!session.store && op.name != "first start" && op.name != "settings saved") break;
        const std::map<Path, std::string> before = files.disk().files();
        const std::size_t problems_before = session.problems.size(), errors_before = session.errors.size(),
                          violations_before = session.violations.size();
        op.run(session);
        for (std::size_t i = errors_before; i < session.errors.size(); ++i) {
            if (!testing::is_store_sentence(session.errors[i])) {
                out.problems.push_back("'" + op.name + "' failed with " + session.errors[i]);
            }
        }
        for (std::size_t i = violations_before; i < session.violations.size(); ++i) {
            out.problems.push_back(session.violations[i]);
        }
        // A failure may cause a later refusal (an order not marked sent still
        // waits): only what was reported done is held to the disk.
        if (session.problems.size() > problems_before) {
            ++out.failed_operations;
            continue;
        }
        // Done as reported: a power cut now must keep it.
        const std::map<Path, std::string> after = files.disk().files();
        const DiskImage durable = files.disk().durable_image();
        std::set<Path> paths;
        for (const auto& [path, content] : before) paths.insert(path);
        for (const auto& [path, content] : after) paths.insert(path);
        for (const Path& path : paths) {
            if (!watched(path)) continue;
            auto was = before.find(path), is = after.find(path), kept = durable.files.find(path);
            const bool changed = was == before.end() || is == after.end() || was->second != is->second;
            if (!changed) continue;
            if (is != after.end() && (kept == durable.files.end() || kept->second != is->second)) {
                out.problems.push_back("'" + op.name + "' reported done, but a power cut would undo its write of " +
                                       path.generic_string());
            }
            if (is == after.end() && op.removals_promised && kept != durable.files.end()) {
                out.problems.push_back("'" + op.name + "' reported done, but a power cut would bring back " +
                                       path.generic_string());
            }
        }
    }
    const DiskImage now{files.disk().files(), {}, "no power cut"};
    DiskImage with_folders = files.disk().durable_image();
    DiskImage running = now;
    running.folders = with_folders.folders;  // the folders made are flushed as they are made
    for (const DiskImage& image : {running, with_folders}) {
        for (const std::string& problem : testing::check_next_start(image, kRoot, session)) {
            out.problems.push_back("next start (" + image.choice + "): " + problem);
        }
    }
    return out;
}

TEST(DiskFaults, EveryCallOfTheStoresLifeMayFailAndNothingIsLostOrNumberedTwice) {
    RecordingFiles clean({kRoot});
    FaultRun without = run_with_fault(clean, FaultKind::read, 0);
    for (const std::string& problem : without.problems) ADD_FAILURE() << "without a fault: " << problem;
    EXPECT_EQ(without.failed_operations, 0u);

    std::size_t cases = 0, failed_operations = 0;
    for (FaultKind kind : testing::kFaultKinds) {
        const std::size_t calls = clean.calls(kind);
        EXPECT_GT(calls, 0u) << "the life never makes a call of kind " << testing::fault_name(kind);
        for (std::size_t nth = 1; nth <= calls; ++nth) {
            RecordingFiles files({kRoot});
            FaultRun run = run_with_fault(files, kind, nth);
            ++cases;
            failed_operations += run.failed_operations;
            for (const std::string& problem : run.problems) {
                ADD_FAILURE() << "with " << testing::fault_name(kind) << " call " << nth << " failing: " << problem;
            }
        }
    }
    std::cout << "[ disk faults ] " << cases << " lives with one failing call, " << failed_operations
              << " operations failed\n";
    EXPECT_GT(failed_operations, cases / 2) << "most faults must reach an operation";
}

}  // namespace
}  // namespace ondessa
