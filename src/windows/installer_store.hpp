#pragma once
// The downloaded installer on Windows: kept in a folder of the user's own,
// held open while it is read and started, so that what is started is the
// file that was checked.

#include <string>
#include <string_view>
#include <vector>

#include "core/installer_store.hpp"

namespace ondessa::windows_platform {

// Where the installers are kept: "cap-nhat" in the application's local
// application-data folder.
Result<Path> installer_folder();

class LocalInstallerStore final : public InstallerStore {
public:
    explicit LocalInstallerStore(Path folder) : folder_(std::move(folder)) {}

    std::string_view file_extension() const override { return ".exe"; }
    // Makes the folder owner-only (a folder that was open to others is
    // closed first), writes the file under a temporary name (deleted first,
    // then made new with the owner-only access list, so a file someone else
    // put there is never reused) and moves it over the old one, written
    // through.
    Result<Path> store(std::string_view file_name, std::string_view bytes) override;
    // Opens the file without following a link, sharing it for reading only:
    // while it is held nobody can change, rename or delete it, so the path
    // CreateProcessW later starts is still this file. Refused (unusable) when
    // it is not a plain file of this user that only this user may change.
    InstallerOpening open(const Path& path) override;

private:
    Path folder_;
};

// One argument as CommandLineToArgvW and the C runtimes read it back.
std::wstring quote_argument(std::wstring_view argument);

// The command line for a program and its arguments: the quoted path, then
// each argument quoted where it needs it. Bytes of an argument that are not
// UTF-8 are replaced.
std::wstring command_line(const Path& program, const std::vector<std::string>& arguments);

}  // namespace ondessa::windows_platform
