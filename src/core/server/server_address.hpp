#pragma once
// Turns what the user typed as the spa's server into the origin the rest of
// the application works with: "https://host[:port]", or plain http for the
// machine's own addresses.

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/server/settings.hpp"

namespace ondessa {

// A host name of the form a spa's server has, under a name reserved for
// examples so that it stands for no real server.
inline constexpr std::string_view kExampleServerAddress = "spa-cua-ban.example";

inline constexpr std::string_view kAddressMissingMessage = "Chưa nhập địa chỉ phần mềm.";
inline constexpr std::string_view kAddressInvalidMessage = "Địa chỉ không hợp lệ. Ví dụ đúng: ";
inline constexpr std::string_view kAddressHttpsOnlyMessage =
    "Phần mềm chỉ kết nối qua https. Nhập địa chỉ không có http://, ví dụ: ";

// The serialised origin of the address, or one of the three error texts
// (each of the last two followed by the example address).
Result<std::string> normalize_address(std::string_view input);

// The saved server address, normalised; nothing when unset or unusable.
std::optional<std::string> saved_server_origin(const ApplicationSettings& settings);

}  // namespace ondessa
