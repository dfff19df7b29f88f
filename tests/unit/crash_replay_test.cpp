#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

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

// The model is only as good as its likeness to the real process: the Linux
// files, traced while they run the same life, take the same steps in the
// same order (each flush included) as the model has them take.
std::string relative_to(const std::string& path, const std::string& root) {
    if (path == root) return ".";
    if (path.starts_with(root + "/")) return path.substr(root.size() + 1);
    return {};
}

std::vector<std::string> model_steps(const std::vector<DiskStep>& steps, const std::string& root) {
    std::vector<std::string> out;
    for (const DiskStep& step : steps) {
        std::string path = relative_to(step.path.string(), root);
        switch (step.kind) {
        case DiskStep::Kind::make_folder: out.push_back("mkdir " + path); break;
        case DiskStep::Kind::create_or_truncate: out.push_back("create " + path); break;
        case DiskStep::Kind::write: out.push_back("write " + std::to_string(step.bytes.size()) + " " + path); break;
        case DiskStep::Kind::sync_file:
        case DiskStep::Kind::sync_folder: out.push_back("fsync " + path); break;
        case DiskStep::Kind::rename:
            out.push_back("rename " + path + " -> " + relative_to(step.to.string(), root));
            break;
        case DiskStep::Kind::remove: out.push_back("remove " + path); break;
        }
    }
    return out;
}

// strace -y output: calls that succeeded on paths under the root.
std::vector<std::string> traced_steps(const std::string& trace, const std::string& root) {
    static const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    static const std::regex quoted(R"re("([^"]*)")re");
    static const std::regex descriptor(R"(^\d+<([^>]*)>)");
    std::vector<std::string> out;
    std::string last_write_path;
    std::size_t last_write_bytes = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call) || std::stol(m[3].str()) < 0) continue;
        const std::string name = m[1].str(), args = m[2].str();
        std::vector<std::string> paths;
        for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted); it != std::sregex_iterator(); ++it) {
            paths.push_back(relative_to((*it)[1].str(), root));
        }
        std::smatch fd;
        std::string fd_path = std::regex_search(args, fd, descriptor) ? relative_to(fd[1].str(), root) : "";
        std::string step;
        if ((name == "mkdir" || name == "mkdirat") && !paths.empty() && !paths[0].empty()) {
            step = "mkdir " + paths[0];
        } else if ((name == "open" || name == "openat" || name == "creat") && !paths.empty() && !paths[0].empty() &&
                   (name == "creat" || args.find("O_TRUNC") != std::string::npos)) {
            step = "create " + paths[0];
        } else if ((name == "write" || name == "pwrite64" || name == "writev") && !fd_path.empty()) {
            std::size_t bytes = std::stoul(m[3].str());
            if (!out.empty() && last_write_path == fd_path && out.back().starts_with("write ")) {
                last_write_bytes += bytes;  // one write issued in parts
                out.back() = "write " + std::to_string(last_write_bytes) + " " + fd_path;
                continue;
            }
            last_write_path = fd_path;
            last_write_bytes = bytes;
            step = "write " + std::to_string(bytes) + " " + fd_path;
        } else if ((name == "fsync" || name == "fdatasync") && !fd_path.empty()) {
            step = "fsync " + fd_path;
        } else if (name.starts_with("rename") && paths.size() == 2 && !paths[0].empty() && !paths[1].empty()) {
            step = "rename " + paths[0] + " -> " + paths[1];
        } else if ((name == "unlink" || name == "unlinkat" || name == "rmdir") && !paths.empty() &&
                   !paths[0].empty()) {
            step = "remove " + paths[0];
        }
        if (!step.empty()) out.push_back(step);
    }
    return out;
}

TEST(CrashReplay, TheLinuxFilesTakeTheStepsTheModelAssumes) {
    testing::TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const Path trace = dir.path() / "trace.txt";

    RecordingFiles files({root});
    testing::SequencePlatform fakes(files);
    testing::StoreSession session(fakes, root);
    testing::run_session(session, testing::mixed_sequence());
    ASSERT_TRUE(session.problems.empty()) << session.problems.front();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak checker cannot run under a tracer
        const char* argv[] = {ONDESSA_STRACE, "-f", "-qq", "-y", "-s", "0", "-o", trace.c_str(),
                              "-e",
                              "trace=mkdir,mkdirat,open,openat,creat,write,pwrite64,writev,fsync,fdatasync,"
                              "sync_file_range,rename,renameat,renameat2,unlink,unlinkat,rmdir",
                              ONDESSA_SEQUENCE_PROBE, root.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the traced run failed";
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();

    std::vector<std::string> expected = model_steps(files.steps(), root);
    std::vector<std::string> traced = traced_steps(text.str(), root);
    std::erase_if(traced, [](const std::string& s) { return s.find("trace.txt") != std::string::npos; });
    // Removals in a row follow the folder's listing order, which is the
    // file system's own: compared as a set.
    for (std::vector<std::string>* steps : {&expected, &traced}) {
        for (auto run = steps->begin(); run != steps->end();) {
            auto end = std::find_if(run, steps->end(), [](const std::string& s) { return !s.starts_with("remove "); });
            std::sort(run, end);
            run = end == steps->end() ? end : end + 1;
        }
    }
    ASSERT_GT(expected.size(), 100u);
    for (std::size_t i = 0; i < std::max(expected.size(), traced.size()); ++i) {
        ASSERT_EQ(i < traced.size() ? traced[i] : "(nothing)", i < expected.size() ? expected[i] : "(nothing)")
            << "step " << i << " of " << expected.size();
    }
}

}  // namespace
}  // namespace ondessa
