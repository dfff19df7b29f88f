#pragma once
// Files are never edited in place: the whole new content goes to a temporary
// file in the same folder, which then replaces the old file in one step.

#include <string_view>

#include "core/platform.hpp"

namespace ondessa {

// On failure the error is the system's description; the temporary file is
// left as it is and the target keeps its old content.
Status replace_file(FileSystem& files, const Path& target, const Path& temporary,
                    std::string_view bytes);

}  // namespace ondessa
