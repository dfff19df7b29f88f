#pragma once
// Where the downloaded installer waits until the user accepts the update, and
// how it is started. Kept apart from Platform: only the update code needs it,
// and only after checking the installer's signature.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform.hpp"

namespace ondessa {

// One stored installer, opened once: what is read and what is started are the
// same file, whatever happens to its name in between.
class OpenedInstaller {
public:
    virtual ~OpenedInstaller() = default;
    // The file's bytes from its start, at most `limit` of them.
    virtual Result<std::string> read(std::size_t limit) = 0;
    // Starts this very file with these arguments and returns without waiting.
    virtual Status start(const std::vector<std::string>& arguments) = 0;
};

struct InstallerOpening {
    enum class Outcome {
        opened,
        // Gone, or no longer a file only this user can change: it is never
        // started, and a new download replaces it.
        unusable,
        // The system refused to open it; `description` says why.
        failed,
    };
    Outcome outcome = Outcome::failed;
    std::unique_ptr<OpenedInstaller> installer;
    std::string description;
};

class InstallerStore {
public:
    virtual ~InstallerStore() = default;
    // How this platform's installer files end, e.g. ".exe".
    virtual std::string_view file_extension() const = 0;
    // Keeps the bytes under `file_name` in a folder of this user's own,
    // replacing an earlier file of that name in one step; answers where.
    virtual Result<Path> store(std::string_view file_name, std::string_view bytes) = 0;
    // Opens a stored installer without following a link, and only if it is a
    // regular file of this user that nobody else may write.
    virtual InstallerOpening open(const Path& path) = 0;
};

}  // namespace ondessa
