// The release information a spa server publishes, and what the update
// check derives from it.

#include <string>

#include "core/base/json.hpp"
#include "core/server/release_information.hpp"
#include "core/updates/semver.hpp"
#include "core/updates/updater.hpp"
#include "fuzz_check.hpp"

using namespace ondessa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text_of(data, size);
    Result<ReleaseInformation> info = parse_release_information(input);
    if (!info) return 0;
    Result<json::value> document = parse_json_strict(input);
    fuzz::check(document.ok() && document->is_object(), "accepted release information is one JSON object");
    (void)is_newer_version(info->version, "1.2.0");
    if (std::optional<SemanticVersion> version = parse_semantic_version(info->version)) {
        fuzz::check(compare_versions(*version, *version) == std::strong_ordering::equal,
                    "a version equals itself");
        fuzz::check(!is_newer_version(info->version, info->version), "a version is not newer than itself");
        const std::string name = installer_file_name(info->version, ".run");
        fuzz::check(name.find('/') == std::string::npos, "an installer's name is never a path");
    }
    (void)installer_name_acceptable(info->file_name);
    return 0;
}
