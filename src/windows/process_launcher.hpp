#pragma once
// Storing and starting the update installer on Windows.

#include <string>
#include <string_view>
#include <vector>

#include "core/platform.hpp"

namespace ondessa::windows_platform {

class ProcessLauncher final : public ondessa::ProcessLauncher {
public:
    // Deletes whatever is at the path and creates a new file (CREATE_NEW)
    // whose access list grants the current user alone: a file someone else
    // put there first is never reused, and nobody else can change the
    // program between its check and its start.
    Status write_program(const Path& path, std::string_view bytes) override;
    // CreateProcessW with the quoted program path followed by the arguments;
    // no handle is inherited and the process is not waited for.
    Status start_program(const Path& program, const std::vector<std::string>& arguments) override;
};

// One argument as CommandLineToArgvW and the C runtimes read it back.
std::wstring quote_argument(std::wstring_view argument);

// The command line for a program and its arguments: the quoted path, then
// each argument quoted where it needs it. Bytes of an argument that are not
// UTF-8 are replaced.
std::wstring command_line(const Path& program, const std::vector<std::string>& arguments);

}  // namespace ondessa::windows_platform
