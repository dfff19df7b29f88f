// The external opener: ShellExecuteW hands the address to the default
// browser. Under Wine that is the program named in WineBrowser\Browsers,
// here the recorder wine_run.py made.

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "windows/external_opener.hpp"
#include "windows/utf16.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;

// The recorder is registered as Wine's browser, the address is handed over, and the recorder's log
// is polled until it shows what arrived.
TEST(WindowsOpener, HandsTheAddressToTheDefaultBrowser) {
    const char* browser = std::getenv("ONDESSA_TEST_BROWSER");
    const char* log = std::getenv("ONDESSA_TEST_BROWSER_LOG");
    // Must come before the conversion below, which needs a real string.
    ASSERT_TRUE(browser && log) << "ONDESSA_TEST_BROWSER(_LOG) are not set: run the tests through wine_run.py";
    const std::wstring program = *windows_platform::utf16_from_utf8(browser);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers", REG_SZ,
                              program.c_str(), static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    // ShellExecuteW may hand the work to shell extensions that need COM, so this thread is
    // initialised for it first.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The ?, & and # would be cut or split by careless quoting, so they must arrive unchanged.
    const std::string address = "https://spa1.example/backoffice?tab=don&ngay=2025-12-14#muc-2";
    windows_platform::open_with_default_handler(address);
    std::string opened;
    // Waits for the line break, not just for the file: it ends the entry, so a half-written
    // address is not taken for the result.
    for (auto waited = 0ms; waited < 30s && opened.find('\n') == std::string::npos; waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        // Opened afresh each round; until the log exists the stream yields nothing and opened
        // stays empty.
        std::ifstream in(windows_platform::path_from_utf8(log), std::ios::binary);
        opened.assign(std::istreambuf_iterator<char>(in), {});
    }
    CoUninitialize();
    EXPECT_EQ(opened, address + "\n");
}

}  // namespace
}  // namespace ondessa
