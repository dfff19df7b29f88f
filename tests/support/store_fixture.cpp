#include "store_fixture.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>

namespace ondessa::testing {

TempDir::TempDir() {
#ifdef _WIN32
    const int process = _getpid();
#else
    const int process = ::getpid();
#endif
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("ondessa-test-" + std::to_string(process) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

StoreApplication::StoreApplication() {
    Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, folder.path());
    EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
    core = std::make_unique<ApplicationCore>(platform, tasks, folder.path() / "cai-dat.json", default_settings(),
                                             opened ? *opened : nullptr);
    state = &core->state;
    app = &core->app;
    dispatcher = &core->dispatcher;
}

Result<json::value> StoreApplication::call(std::string_view command, const json::value& args,
                                           const Caller& caller) {
    return call_once(*dispatcher, tasks, command, args, caller);
}

}  // namespace ondessa::testing
