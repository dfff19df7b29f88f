#pragma once
// The release information the spa server publishes: how a server is
// recognised as ours, and the update manifest.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/http_client.hpp"

namespace ondessa {

struct ReleaseInformation {
    std::string application;         // ung_dung: must be "ondessa"
    std::string version;             // phien_ban: latest release, a semantic version
    std::string file_name;           // tep: installer file name; may be empty
    std::string signature;           // chu_ky: installer signature, Base64; may be empty
    std::vector<std::string> notes;  // ghi_chu: release notes, one line each

    bool operator==(const ReleaseInformation&) const = default;
};

// Parses the document strictly: one JSON object (nesting at most 128 deep)
// and nothing after it, no repeated key, ung_dung and phien_ban present,
// every known key of its exact type (null is not a string), other keys
// ignored. The application's name is not checked here. The error text is in English and
// only says what was wrong.
Result<ReleaseInformation> parse_release_information(std::string_view document);

// Blocking. Requests the origin's release information and returns it once
// the application's name has been checked, or the Vietnamese text for the person who typed
// the address. A body longer than 1 MiB is not read on and counts as not ours.
Result<ReleaseInformation> fetch_release_information(HttpClient& client, std::string_view origin);

}  // namespace ondessa
