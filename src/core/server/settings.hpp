#pragma once
// The three settings and their file "cai-dat.json".

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/platform.hpp"

namespace ondessa {

inline constexpr std::string_view kSettingsFileName = "cai-dat.json";

struct ApplicationSettings {
    std::optional<std::string> server_address;
    std::optional<std::string> receipt_printer;
    bool print_directly = true;

    bool operator==(const ApplicationSettings&) const = default;
};

// Used when there is no usable file: printing directly is on.
ApplicationSettings default_settings();

// Never fails: anything unusable gives the defaults. Nothing is written.
ApplicationSettings parse_settings(std::string_view content);
ApplicationSettings load_settings(FileSystem& files, const Path& settings_path);

// The exact five-line file, without a final line end.
std::string serialize_settings(const ApplicationSettings& settings);

// Writes through "cai-dat.json.tam" and moves it over the file.
Status save_settings_file(FileSystem& files, const Path& settings_path,
                          const ApplicationSettings& settings);

// {"server_address":…,"receipt_printer":…,"print_directly":…}
json::object settings_to_json(const ApplicationSettings& settings);

}  // namespace ondessa
