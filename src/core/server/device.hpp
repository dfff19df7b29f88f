#pragma once
// Which machine this is: identifier, name, operating system. Computed afresh
// at every call; nothing is stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/platform.hpp"

namespace ondessa {

inline constexpr std::string_view kFallbackDeviceName = "Máy tính";

std::string device_name(MachineFacts& machine);

// 32 lower-case hex digits. The raw machine identifier never leaves the machine.
std::string device_identifier(MachineFacts& machine);
// The hashing rule on its own: trim, lower-case, prefix, SHA-256, first 16 bytes.
std::string hash_device_identifier(std::string_view source);

// An optional "+", then decimal digits only, without overflow.
std::optional<std::uint32_t> parse_unsigned_32(std::string_view text);

// Product name with the Windows 11 correction and the build in parentheses.
std::string describe_operating_system(const OperatingSystemFacts& facts);

// The result of desktop_information.
json::object desktop_information(MachineFacts& machine);

}  // namespace ondessa
