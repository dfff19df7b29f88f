// Runs the store's mixed sequence on the real Linux files under the given
// folder, so that a trace of this process shows the steps it takes.

#include <cstdio>

#include "linux/platform/linux_platform.hpp"
#include "support/store_sequence.hpp"

int main(int argc, char** argv) {
    using namespace ondessa;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    linux_platform::Files files;
    testing::SequencePlatform fakes(files);
    testing::StoreSession session(fakes, argv[1]);
    testing::run_session(session, testing::mixed_sequence());
    for (const std::string& problem : session.problems) std::fprintf(stderr, "%s\n", problem.c_str());
    return session.problems.empty() ? 0 : 1;
}
