#pragma once
// The data key's protection on Windows: DPAPI binds it to the user's
// account on this machine.

#include <windows.h>

#include <string_view>

#include "core/platform.hpp"

namespace ondessa::windows_platform {

// CryptProtectData / CryptUnprotectData with no description, entropy or
// prompt and the flag CRYPTPROTECT_UI_FORBIDDEN only.
class DpapiKeyProtector final : public KeyProtector {
public:
    Result<std::string> protect(std::string_view secret) override;
    // Bytes that DPAPI finds damaged, or made for another user, are not
    // openable (as is an empty file: DPAPI never makes one); any other
    // failure says nothing about the bytes (the service could not be reached
    // or refused) and is unavailable, so that a store is never moved aside
    // for it.
    Unprotected unprotect(std::string_view protected_bytes) override;
};

// How a failed CryptUnprotectData (its GetLastError) counts.
KeyProtector::Outcome unprotect_failure_outcome(DWORD error);

}  // namespace ondessa::windows_platform
