#pragma once
// Fixed identity of the application.

#include <string_view>

namespace ondessa {

inline constexpr std::string_view kProductName = "Ondessa";
// Set by the build (CMake setting ONDESSA_VERSION, the project's version by
// default) in version.cpp alone, so a new number rebuilds one file.
extern const std::string_view kApplicationVersion;
// Names the per-user folders.
inline constexpr std::string_view kApplicationId = "com.brenvoll.ondessa.desktop";

}  // namespace ondessa
