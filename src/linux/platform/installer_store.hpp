#pragma once
// The downloaded installer on Linux: kept in a folder of the user's own and
// started from the very file that was checked.

#include "core/installer_store.hpp"

namespace ondessa::linux_platform {

// Where the installers are kept: "cap-nhat" in the application's cache
// folder ($XDG_CACHE_HOME, by default ~/.cache, plus the application
// identifier). A cache cleaner may empty it; the update then downloads again.
Result<Path> installer_folder();

class LocalInstallerStore final : public InstallerStore {
public:
    explicit LocalInstallerStore(Path folder) : folder_(std::move(folder)) {}

    // Self-extracting installers carry the usual ".run".
    std::string_view file_extension() const override { return ".run"; }
    // Creates the folder, mode 0700, when missing, and refuses one that is
    // not this user's; a folder others may enter is closed first. The file,
    // mode 0700, is written under a temporary name and renamed over the old.
    Result<Path> store(std::string_view file_name, std::string_view bytes) override;
    // Holds the file open; start() runs it with fexecve on that descriptor,
    // in a session of its own, and a thread of ours reaps it.
    InstallerOpening open(const Path& path) override;

private:
    Path folder_;
};

}  // namespace ondessa::linux_platform
