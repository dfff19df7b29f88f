#include <gtest/gtest.h>

#include <iostream>

#include "support/crash_disk.hpp"
#include "support/store_fixture.hpp"
#include "support/store_sequence.hpp"

namespace ondessa {
namespace {

using testing::DiskImage;
using testing::DiskStep;
using testing::RecordingFiles;

const Path kRoot = "/ondessa";

struct Replayed {
    std::vector<std::string> problems;
    testing::CrashReplayReport report;
};

// Records the operations, then checks every image a power cut could leave.
Replayed replay(const std::vector<testing::SessionOperation>& sequence, bool cut_every_length = true) {
    RecordingFiles files({kRoot});
    testing::SequencePlatform fakes(files);
    testing::StoreSession session(fakes, kRoot);
    testing::run_session(session, sequence, [&](const std::string& name) { files.begin(name); });
    Replayed out{session.problems, {}};
    out.report = testing::replay_crashes(
        files.steps(), files.operations(), {kRoot},
        [](const DiskImage& image) { return testing::check_next_start(image, kRoot); }, cut_every_length);
    return out;
}

void expect_no_violation(const Replayed& r) {
    for (const std::string& problem : r.problems) ADD_FAILURE() << "without a power cut: " << problem;
    for (const std::string& violation : r.report.violations) ADD_FAILURE() << violation;
}

// The model itself: what a power cut keeps and what it may lose.
TEST(CrashDisk, KeepsWhatWasFlushedAndMayLoseTheRest) {
    RecordingFiles files({kRoot});
    const Path a = kRoot / "a.bin", tmp = kRoot / "a.tam";
    ASSERT_TRUE(files.write_file(tmp, "cũ").ok());
    ASSERT_TRUE(files.rename_replace(tmp, a).ok());
    ASSERT_TRUE(files.write_file(tmp, "mới").ok());
    // Written and flushed, not yet renamed: only the old name holds content.
    std::set<std::string> seen;
    files.disk().each_crash_image([&](const DiskImage& image) { seen.insert(image.files.at(a)); });
    EXPECT_EQ(seen, std::set<std::string>{"cũ"});

    ASSERT_TRUE(files.remove(a).ok());
    std::size_t kept = 0, gone = 0;
    files.disk().each_crash_image([&](const DiskImage& image) { ++(image.files.count(a) ? kept : gone); });
    EXPECT_GT(kept, 0u) << "a removal that was not flushed may be undone";
    EXPECT_GT(gone, 0u);
    ASSERT_TRUE(files.sync_folder(kRoot).ok());
    EXPECT_EQ(files.disk().each_crash_image([&](const DiskImage& image) { EXPECT_FALSE(image.files.count(a)); }),
              1u);

    // Truncated and written but not flushed: the flushed content or any cut.
    files.begin("ghi");
    ASSERT_TRUE(files.write_file(tmp, "0123456789").ok());
    const std::vector<DiskStep>& steps = files.steps();
    testing::Disk disk({kRoot});
    std::set<std::string> contents;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) ASSERT_TRUE(disk.apply(steps[i]).ok());  // up to the fsync
    disk.each_crash_image([&](const DiskImage& image) { contents.insert(image.files.at(tmp)); });
    EXPECT_EQ(contents.size(), 12u) << "'mới' and the 11 cuts of the new content";
    EXPECT_TRUE(contents.count("mới") && contents.count("") && contents.count("01234"));
}

// The replay can fail: writing a file in place leaves it torn, and a write
// that is renamed without its folder flushed may be undone.
TEST(CrashDisk, ReplayFindsTornAndUndoneWrites) {
    RecordingFiles files({kRoot});
    files.begin("tại chỗ");
    ASSERT_TRUE(files.write_file(kRoot / "x.bin", "một").ok());
    files.begin("ghi đè tại chỗ");
    ASSERT_TRUE(files.write_file(kRoot / "x.bin", "hai").ok());
    auto none = [](const DiskImage&) { return std::vector<std::string>(); };
    testing::CrashReplayReport torn = testing::replay_crashes(files.steps(), files.operations(), {kRoot}, none);
    auto found = [&](std::string_view what) {
        return std::any_of(torn.violations.begin(), torn.violations.end(),
                           [&](const std::string& v) { return v.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(found("'tại chỗ' after 'write 5 bytes to /ondessa/x.bin'")) << "cut while written";
    EXPECT_TRUE(found("x.bin is torn"));
    // The name of a file written in place was never flushed.
    EXPECT_TRUE(found("'ghi đè tại chỗ' before its first step [lost 1 unflushed change(s) from 'create "
                      "/ondessa/x.bin' on; ]: /ondessa/x.bin is missing"));
}

// Every image a power cut could leave anywhere in the store's life opens as
// the next start would: every order the page was told was saved is there and
// whole, no two orders share a code and the next code is new, no sent order
// comes back waiting, snapshot, state and settings are old or new, never torn.
TEST(CrashReplay, TheStoreSurvivesAPowerCutAtAnyPointOfItsLife) {
    Replayed r = replay(testing::mixed_sequence());
    expect_no_violation(r);
    std::cout << "[ crash replay ] " << r.report.points << " points, " << r.report.images
              << " states checked\n";
    ::testing::Test::RecordProperty("crash_points", static_cast<int>(r.report.points));
    ::testing::Test::RecordProperty("crash_states", static_cast<int>(r.report.images));
    EXPECT_GT(r.report.images, 10000u);
}

// Faults the replay found, each as the shortest life that shows it. The
// failing states were the power cuts between the step named and the next
// flush of the folder "don".
TEST(CrashReplay, FoundFaultsStayFixed) {
    using namespace testing::operations;
    const struct {
        const char* fault;
        std::vector<testing::SessionOperation> life;
    } cases[] = {
        // The clean-up's removals were never flushed: a power cut during the
        // next order brought a deleted sent order back.
        {"sent orders cleaned up come back",
         {first_start(), full_save("spa-1"), order_created(), marked_sent(0), full_save("spa-1", 8),
          order_created()}},
        // The reset removed the orders, then wrote a state counting from 0:
        // a power cut after the state left the old orders beside it, and the
        // next order took the code 3FA9-0001 again.
        {"orders of the old spa come back and their codes repeat",
         {first_start(), full_save("spa-1"), order_created(), marked_sent(0), full_save("spa-2"),
          order_created()}},
        // The same for the wipe.
        {"wiped orders come back and their codes repeat",
         {first_start(), full_save("spa-1"), order_created(), marked_failed(0), wiped(), full_save("spa-1"),
          order_created()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        expect_no_violation(replay(c.life));
    }
}

}  // namespace
}  // namespace ondessa
