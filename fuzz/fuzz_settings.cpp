// The settings file as found on the disk.

#include "core/base/json.hpp"
#include "core/server/settings.hpp"
#include "fuzz_check.hpp"

using namespace ondessa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ApplicationSettings settings = parse_settings(fuzz::text_of(data, size));
    // Whatever was loaded is saved as a file that loads the same.
    const std::string written = serialize_settings(settings);
    fuzz::check(parse_settings(written) == settings, "saved settings load the same");
    fuzz::check(parse_json_strict(json_compact(settings_to_json(settings))).ok(),
                "the settings as JSON for the page are JSON");
    return 0;
}
