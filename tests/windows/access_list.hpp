#pragma once
// What the tests check of an access list: the owner-only list of
// src/windows/owner_only.cpp, as the system reads it back.

#include <windows.h>

#include <aclapi.h>

#include <string>
#include <vector>

#include "core/platform.hpp"

namespace ondessa::testing {

// The current user's SID.
inline std::vector<BYTE> current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed);
    GetTokenInformation(token, TokenUser, user.data(), needed, &needed);
    CloseHandle(token);
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Empty when the list grants the user full access and grants nothing to
// anyone but the user and the system account; otherwise what is wrong.
// Wine keeps no list for files: it shows their Unix mode as one (the group
// and others bits as an entry for Everyone), turns the list a file or folder
// is made with into its mode, and leaves the mode alone when a list is set
// later (see running_under_wine).
inline std::string owner_only_problem(const Path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return "no access list could be read";
    }
    std::string problem;
    const std::vector<BYTE> user = current_user_sid();
    bool user_has_all = false;
    if (dacl == nullptr) problem = "no list: everyone may";
    for (WORD i = 0; problem.empty() && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        GetAce(dacl, i, &entry);
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const bool is_user = EqualSid(sid, const_cast<BYTE*>(user.data()));
        if (!is_user && !IsWellKnownSid(sid, WinLocalSystemSid)) problem = "an entry for someone else";
        user_has_all = user_has_all || (is_user && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    if (problem.empty() && !user_has_all) problem = "the user lacks full access";
    LocalFree(descriptor);
    return problem;
}

// Wine's ntdll exports its version; Windows' does not.
inline bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace ondessa::testing
