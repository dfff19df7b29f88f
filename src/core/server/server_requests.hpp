#pragma once
// Every request the application makes to the spa server: the path after the
// origin and the client's timeouts. The URL is the origin with the path
// appended as text.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace ondessa {

struct RequestTimeouts {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds overall;
};

// Release information; also the update manifest and, headers only, the
// reachability probe.
inline constexpr std::string_view kReleaseInformationPath = "/tai-ung-dung/may-tinh/phien-ban.json";
inline constexpr RequestTimeouts kReleaseInformationTimeouts{std::chrono::seconds(10),
                                                             std::chrono::seconds(15)};
// A release document is a few hundred bytes; a longer body is not ours.
inline constexpr std::size_t kReleaseInformationBodyLimit = 1048576;

// The probe's N: 5 seconds in the monitor loop, 3 at start-up.
inline constexpr int kProbeSeconds = 5;
inline constexpr int kStartupProbeSeconds = 3;
constexpr RequestTimeouts reachability_probe_timeouts(int seconds) {
    return {std::chrono::seconds(seconds), std::chrono::seconds(seconds + 2)};
}

// Response-time measurement, headers only.
inline constexpr std::string_view kResponseTimePath = "/ung-dung-may-tinh/toc-do";
inline constexpr RequestTimeouts kResponseTimeTimeouts{std::chrono::seconds(5),
                                                       std::chrono::seconds(8)};

// Installer download: this folder followed by the installer's file name.
inline constexpr std::string_view kInstallerFolderPath = "/tai-ung-dung/may-tinh/";
inline constexpr RequestTimeouts kInstallerDownloadTimeouts{std::chrono::seconds(10),
                                                            std::chrono::seconds(600)};
inline constexpr std::size_t kInstallerBodyLimit = 209715200;

}  // namespace ondessa
