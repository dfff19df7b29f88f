// The machine facts on Windows: the registry values the device rules read,
// the environment, the known folders, the clock and the random generator.

#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/identity.hpp"
#include "core/server/device.hpp"
#include "windows/registry.hpp"
#include "windows/utf16.hpp"
#include "windows/windows_platform.hpp"

namespace ondessa {
namespace {

using windows_platform::Machine;
using windows_platform::registry_text;

// registry_text takes a value's type and its raw characters. The three text types give UTF-8 and
// the others nullopt, so a caller can tell "not text" from empty text.
TEST(WindowsRegistryText, Table) {
    using namespace std::string_literals;
    // The s suffix keeps the nulls inside the literals: L"22631\0\0"s has 7 characters, and the
    // two at the end must be dropped. In L"a\0b\0\0"s the inner null separates two strings and
    // becomes a line break, while the closing ones vanish. An unpaired surrogate becomes U+FFFD,
    // the bytes EF BF BD, and does not spoil the rest of the text.
    const struct Case {
        DWORD type;
        std::wstring content;
        std::optional<std::string> expected;
    } cases[] = {
        {REG_SZ, L"Windows 10 Pro"s, "Windows 10 Pro"},
        {REG_SZ, L"22631\0\0"s, "22631"},
        {REG_SZ, L""s, ""},
        {REG_EXPAND_SZ, L"%SystemRoot%\\x\0"s, "%SystemRoot%\\x"},  // as stored
        {REG_MULTI_SZ, L"a\0b\0\0"s, "a\nb"},
        {REG_MULTI_SZ, L"\0"s, ""},
        {REG_SZ, L"Gi\u00e1o d\u1ee5c"s, "Giáo dục"},
        {REG_SZ, L"a\xD800z"s, "a\xEF\xBF\xBDz"},  // an unpaired surrogate
        {REG_SZ, L"\xDC00"s, "\xEF\xBF\xBD"},
        {REG_DWORD, L"ab"s, std::nullopt},
        {REG_BINARY, L"ab"s, std::nullopt},
        {REG_NONE, L""s, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry_text(c.type, c.content), c.expected) << windows_platform::utf8_from_utf16(c.content);
    }
}

// Sets and restores a value under HKEY_LOCAL_MACHINE (the test's own Wine
// prefix lets it write there).
class MachineValue {
public:
    // Opens the key, or creates it if absent, and remembers the value as it was. The name is kept
    // as a pointer, so it must outlive this object; the tests pass literals.
    MachineValue(const wchar_t* key, const wchar_t* name, REGSAM view) : name_(name) {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_READ | KEY_WRITE | view, nullptr,
                        &key_, nullptr);
        DWORD size = 0;
        // The first query has no buffer and only asks for the type and size; the second fetches
        // the bytes. If there is no such value, had_ stays false and the destructor deletes
        // whatever the test set.
        if (RegQueryValueExW(key_, name_, nullptr, &old_type_, nullptr, &size) == ERROR_SUCCESS) {
            old_.resize(size);
            RegQueryValueExW(key_, name_, nullptr, &old_type_, old_.data(), &size);
            had_ = true;
        }
    }
    // Runs also when an ASSERT leaves the test early, so the old value comes back either way.
    ~MachineValue() {
        if (had_) {
            RegSetValueExW(key_, name_, 0, old_type_, old_.data(), static_cast<DWORD>(old_.size()));
        } else {
            RegDeleteValueW(key_, name_);
        }
        RegCloseKey(key_);
    }
    // A copy would restore the value and close the key a second time.
    MachineValue(const MachineValue&) = delete;
    MachineValue& operator=(const MachineValue&) = delete;

    // The registry counts bytes, the closing null included: "22631" is 6 characters, 12 bytes.
    void set_text(const std::wstring& text) {
        RegSetValueExW(key_, name_, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void set_number(DWORD number) {
        RegSetValueExW(key_, name_, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    void remove() { RegDeleteValueW(key_, name_); }

private:
    const wchar_t* name_;
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD old_type_ = REG_NONE;
    // Raw bytes, kept with old_type_, so a value of any type is put back exactly.
    std::vector<BYTE> old_;
};

// Covers how product name and build combine. A "Windows 10" name with build 22631 is shown as
// Windows 11, with 19045 it stays 10. "+22000" counts as the number 22000 but is printed as
// stored. A build that is not text is left out and cannot raise the name to 11, even though the
// number stored is 22631.
TEST(WindowsMachine, OperatingSystemFromTheRegistry) {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    MachineValue product(key, L"ProductName", 0);
    MachineValue build(key, L"CurrentBuildNumber", 0);
    // Made once, before the first case sets its values, so the registry has to be read anew at
    // each call.
    Machine machine;
    const struct Case {
        std::optional<std::wstring> product;  // nullopt: no value
        std::optional<std::wstring> build;    // nullopt: a number (REG_DWORD), not text
        std::string expected;
    } cases[] = {
        {L"Windows 10 Pro", L"22631", "Windows 11 Pro (bản dựng 22631)"},
        {L"Windows 10 Pro", L"19045", "Windows 10 Pro (bản dựng 19045)"},
        {L"Windows 10 Pro cho Gi\u00e1o d\u1ee5c", L"+22000", "Windows 11 Pro cho Giáo dục (bản dựng +22000)"},
        {std::nullopt, L"19045", "Windows (bản dựng 19045)"},
        {L"Windows 10 Home", std::nullopt, "Windows 10 Home"},
    };
    for (const Case& c : cases) {
        // Both values are written or removed in every round, so nothing is left over from the case
        // before.
        c.product ? product.set_text(*c.product) : product.remove();
        c.build ? build.set_text(*c.build) : build.set_number(22631);
        EXPECT_EQ(describe_operating_system(machine.operating_system()), c.expected);
    }
}

TEST(WindowsMachine, IdentifierFromTheMachineGuid) {
    // The 64-bit view, where Windows keeps it.
    MachineValue guid(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", KEY_WOW64_64KEY);
    Machine machine;
    guid.set_text(L"  9F1C2B3A-0D4E-4F5A-8B6C-7D8E9F0A1B2C \t");
    // machine_guid hands the text over untouched. Trimming the blanks and lowering the case happen
    // in device_identifier, before the hash.
    EXPECT_EQ(machine.machine_guid(), "  9F1C2B3A-0D4E-4F5A-8B6C-7D8E9F0A1B2C \t");
    EXPECT_EQ(device_identifier(machine), hash_device_identifier("9f1c2b3a-0d4e-4f5a-8b6c-7d8e9f0a1b2c"));
    guid.set_number(7);  // not text: the device name stands in
    EXPECT_EQ(machine.machine_guid(), std::nullopt);
    EXPECT_EQ(device_identifier(machine), hash_device_identifier(device_name(machine)));
}

// COMPUTERNAME comes before HOSTNAME. One that is set but empty ends the search, giving "Máy tính"
// and not "khac"; one with an unpaired surrogate counts as absent, and HOSTNAME is used.
TEST(WindowsMachine, DeviceNameFromTheEnvironment) {
    Machine machine;
    const struct Case {
        const wchar_t* computer_name;  // nullptr: unset
        const wchar_t* host_name;
        std::string expected;
    } cases[] = {
        {L"QU\u1ea6Y-L\u1ec4-T\u00c2N", L"khac", "QUẦY-LỄ-TÂN"},
        {L"", L"khac", "Máy tính"},               // set but empty
        {L"a\xD800", L"may-hai", "may-hai"},      // not text
        {nullptr, L"may-hai", "may-hai"},
    };
    for (const Case& c : cases) {
        // A null value removes the variable, which is not the same as setting it to empty text.
        SetEnvironmentVariableW(L"COMPUTERNAME", c.computer_name);
        SetEnvironmentVariableW(L"HOSTNAME", c.host_name);
        EXPECT_EQ(device_name(machine), c.expected);
    }
    SetEnvironmentVariableW(L"HOSTNAME", nullptr);
    EXPECT_EQ(machine.environment_variable("HOSTNAME"), std::nullopt);
}

TEST(WindowsMachine, FoldersClockAndRandomness) {
    windows_platform::KnownFolders folders;
    Result<Path> settings = folders.settings_folder();
    Result<Path> data = folders.local_data_folder();
    ASSERT_TRUE(settings.ok() && data.ok());
    EXPECT_EQ(settings->filename(), windows_platform::path_from_utf8(kApplicationId));
    EXPECT_EQ(settings->parent_path().filename(), L"Roaming");
    EXPECT_EQ(data->filename(), windows_platform::path_from_utf8(kApplicationId));
    EXPECT_EQ(data->parent_path().filename(), L"Local");
    // Only the parent must exist; asking for the folder does not promise that the application's
    // own part has been made.
    EXPECT_TRUE(std::filesystem::is_directory(settings->parent_path()));

    windows_platform::SystemClock clock;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Signed on both sides, so a clock one second behind gives -1 and not a huge number.
    EXPECT_LE(std::abs(static_cast<std::int64_t>(clock.unix_seconds()) - now), 5);

    windows_platform::SystemRandom random;
    std::vector<unsigned char> a(32), b(32), large(100000);
    ASSERT_TRUE(random.fill(a).ok());
    ASSERT_TRUE(random.fill(b).ok());
    ASSERT_TRUE(random.fill(large).ok());
    EXPECT_NE(a, b);
    // Among 100000 random bytes each of the 256 values is expected about 390 times, so a missing
    // one means a faulty generator, not bad luck.
    EXPECT_EQ(std::set<unsigned char>(large.begin(), large.end()).size(), 256u);
}

}  // namespace
}  // namespace ondessa
