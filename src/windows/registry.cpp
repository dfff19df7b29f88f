#include "registry.hpp"

#include <algorithm>
#include <vector>

#include "utf16.hpp"

namespace ondessa::windows_platform {

std::optional<std::string> registry_text(DWORD type, std::wstring_view content) {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    while (!content.empty() && content.back() == L'\0') content.remove_suffix(1);
    std::wstring text(content);
    if (type == REG_MULTI_SZ) {
        for (wchar_t& unit : text) {
            if (unit == L'\0') unit = L'\n';
        }
    }
    return utf8_from_utf16(text);
}

MachineKey::MachineKey(const wchar_t* subkey, REGSAM view) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ | view, &key_) != ERROR_SUCCESS) {
        key_ = nullptr;
    }
}

MachineKey::~MachineKey() {
    if (key_ != nullptr) RegCloseKey(key_);
}

std::optional<std::string> MachineKey::text(const wchar_t* value) const {
    if (key_ == nullptr) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key_, value, nullptr, &type, nullptr, &size);
    std::vector<BYTE> bytes;
    // The value may grow between the two calls: ask again with the new size.
    for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
        if (attempt == 4) return std::nullopt;
        bytes.resize(size);
        status = RegQueryValueExW(key_, value, nullptr, &type, bytes.data(), &size);
        if (status == ERROR_SUCCESS) {
            bytes.resize(size);
            std::wstring units(bytes.size() / sizeof(wchar_t), L'\0');  // an odd last byte is dropped
            std::copy_n(bytes.data(), units.size() * sizeof(wchar_t),
                        reinterpret_cast<BYTE*>(units.data()));
            return registry_text(type, units);
        }
    }
    return std::nullopt;
}

}  // namespace ondessa::windows_platform
