#pragma once
// The application's own pages: served by the window shell from the embedded
// files, on one local origin that no server can have.

#include <string_view>

namespace ondessa {

inline constexpr std::string_view kLocalScheme = "ondessa";
inline constexpr std::string_view kLocalOrigin = "ondessa://app";

// True when the address is a page of the local origin. An address that is
// empty or cannot be read is not local.
bool is_local_page(std::string_view address);

}  // namespace ondessa
