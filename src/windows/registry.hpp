#pragma once
// Reading text values of the registry, read access only.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace ondessa::windows_platform {

// A value's content as text: REG_SZ, REG_EXPAND_SZ (as stored, not
// expanded) or REG_MULTI_SZ, trailing NULs dropped and the NULs between the
// strings of a REG_MULTI_SZ made line feeds, unpaired surrogates U+FFFD.
// nullopt for any other type.
std::optional<std::string> registry_text(DWORD type, std::wstring_view content);

// An open key under HKEY_LOCAL_MACHINE.
class MachineKey {
public:
    // `view`: 0 for the default view, KEY_WOW64_64KEY for the 64-bit one.
    MachineKey(const wchar_t* subkey, REGSAM view);
    ~MachineKey();
    MachineKey(const MachineKey&) = delete;
    MachineKey& operator=(const MachineKey&) = delete;

    bool is_open() const { return key_ != nullptr; }
    // nullopt when the value is missing, unreadable or not text.
    std::optional<std::string> text(const wchar_t* value) const;

private:
    HKEY key_ = nullptr;
};

}  // namespace ondessa::windows_platform
