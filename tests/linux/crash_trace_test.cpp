// The crash model against the real process: the Linux files, traced with
// strace while they run the store's mixed sequence, take the steps the model
// has them take.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/crash_disk.hpp"
#include "support/store_fixture.hpp"
#include "support/store_sequence.hpp"

namespace ondessa {
namespace {

using testing::DiskStep;
using testing::RecordingFiles;

// The model is only as good as its likeness to the real process: the Linux
// files, traced while they run the same life, take the same steps in the
// same order (each flush included) as the model has them take.
std::string relative_to(const std::string& path, const std::string& root) {
    // An empty result means "outside the root", and traced_steps() drops such paths. The slash in
    // the next test keeps neighbours out: with the root /tmp/a, /tmp/a/x gives x, but /tmp/ab/x
    // gives nothing.
    if (path == root) return ".";
    if (path.starts_with(root + "/")) return path.substr(root.size() + 1);
    return {};
}

// Puts the model's steps into the same words as traced_steps(), so that the two lists can be
// compared as text. A change of wording has to be made in both.
std::vector<std::string> model_steps(const std::vector<DiskStep>& steps, const std::string& root) {
    std::vector<std::string> out;
    for (const DiskStep& step : steps) {
        std::string path = relative_to(step.path.string(), root);
        switch (step.kind) {
        case DiskStep::Kind::make_folder: out.push_back("mkdir " + path); break;
        case DiskStep::Kind::create_or_truncate: out.push_back("create " + path); break;
        // Only the number of bytes is compared; strace is told to print none of the data.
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
    // Process number, call name, arguments and result. From 12 write(3</r/a>, ""..., 40) = 40 come
    // the name write and the result 40, and the descriptor pattern below finds /r/a in the first
    // argument.
    static const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    static const std::regex quoted(R"re("([^"]*)")re");
    static const std::regex descriptor(R"(^\d+<([^>]*)>)");
    std::vector<std::string> out;
    std::string last_write_path;
    std::size_t last_write_bytes = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // A failed call changed nothing on the disk, so it is no step; a mkdir of a folder that
        // already exists is one such case.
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
            // Only an opening that empties the file counts. One for reading, or of a folder in
            // order to flush it, leaves no step.
            step = "create " + paths[0];
        } else if ((name == "write" || name == "pwrite64" || name == "writev") && !fd_path.empty()) {
            // The result and not the length asked for, since the system may accept only part of a
            // write.
            std::size_t bytes = std::stoul(m[3].str());
            // Joins writes only while they follow each other on the same file: 4096 and then 904
            // bytes become one write of 5000. A flush or any other step in between ends the run,
            // so the order of writes and flushes is kept.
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
    // strace prints the resolved path of a descriptor. If the temporary folder were reached
    // through a link, an unresolved root would match none of them.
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
        // -f follows threads and child processes and puts the process number before each line,
        // which the pattern in traced_steps() expects. -y adds the path to each descriptor, and -s
        // 0 leaves out the data.
        const char* argv[] = {ONDESSA_STRACE, "-f", "-qq", "-y", "-s", "0", "-o", trace.c_str(),
                              "-e",
                              "trace=mkdir,mkdirat,open,openat,creat,write,pwrite64,writev,fsync,fdatasync,"
                              "sync_file_range,rename,renameat,renameat2,unlink,unlinkat,rmdir",
                              ONDESSA_SEQUENCE_PROBE, root.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    // The trace is complete only when the child has ended, so it is read after this.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If strace could not be started, the child ends with 127 and the test stops here, not at a
    // puzzling difference further down.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the traced run failed";
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();

    std::vector<std::string> expected = model_steps(files.steps(), root);
    std::vector<std::string> traced = traced_steps(text.str(), root);
    // The trace file lies under the root itself, so steps that name it are dropped; the model
    // knows nothing of it.
    std::erase_if(traced, [](const std::string& s) { return s.find("trace.txt") != std::string::npos; });
    // Removals in a row follow the folder's listing order, which is the
    // file system's own: compared as a set.
    for (std::vector<std::string>* steps : {&expected, &traced}) {
        // Sorts each unbroken run of removals and nothing across other steps: remove b, remove a,
        // fsync . becomes remove a, remove b, fsync . with the flush still last. At a step that is
        // no removal the run is empty and the loop moves on by one.
        for (auto run = steps->begin(); run != steps->end();) {
            auto end = std::find_if(run, steps->end(), [](const std::string& s) { return !s.starts_with("remove "); });
            std::sort(run, end);
            run = end == steps->end() ? end : end + 1;
        }
    }
    // Two empty or very short lists would agree without proving anything.
    ASSERT_GT(expected.size(), 100u);
    // Runs to the end of the longer list, so steps missing from one side or added on the other
    // fail as well. It stops at the first difference, since one extra step would shift all that
    // follow.
    for (std::size_t i = 0; i < std::max(expected.size(), traced.size()); ++i) {
        ASSERT_EQ(i < traced.size() ? traced[i] : "(nothing)", i < expected.size() ? expected[i] : "(nothing)")
            << "step " << i << " of " << expected.size();
    }
}

}  // namespace
}  // namespace ondessa
