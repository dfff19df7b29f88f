#include "dpapi_key.hpp"

#include <dpapi.h>

#include "system_error.hpp"

namespace ondessa::windows_platform {
namespace {

DATA_BLOB blob_of(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Takes the output of DPAPI, wiping and freeing its buffer.
std::string take(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    out.pbData = nullptr;
    return bytes;
}

}  // namespace

KeyProtector::Outcome unprotect_failure_outcome(DWORD error) {
    switch (error) {
    case ERROR_INVALID_DATA:                   // damaged or changed
    case static_cast<DWORD>(NTE_BAD_DATA):
    case static_cast<DWORD>(NTE_BAD_SIGNATURE):
    case static_cast<DWORD>(NTE_BAD_KEY):
    case static_cast<DWORD>(NTE_BAD_KEY_STATE):  // another user's, or a reset password's
        return KeyProtector::Outcome::not_openable;
    default:
        return KeyProtector::Outcome::unavailable;
    }
}

Result<std::string> DpapiKeyProtector::protect(std::string_view secret) {
    if (secret.size() > MAXDWORD) return error(describe_error(ERROR_INVALID_PARAMETER));
    DATA_BLOB in = blob_of(secret);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return error(describe_last_error());
    }
    return take(out);
}

KeyProtector::Unprotected DpapiKeyProtector::unprotect(std::string_view protected_bytes) {
    // The blob's layout is DPAPI's own business: only its verdict counts.
    if (protected_bytes.empty() || protected_bytes.size() > MAXDWORD) {
        return {Outcome::not_openable, {}, {}};
    }
    DATA_BLOB in = blob_of(protected_bytes);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const DWORD failure = GetLastError();
        const Outcome outcome = unprotect_failure_outcome(failure);
        return {outcome, {}, outcome == Outcome::unavailable ? describe_error(failure) : std::string()};
    }
    return {Outcome::opened, take(out), {}};
}

}  // namespace ondessa::windows_platform
