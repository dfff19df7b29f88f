#include "core/base/atomic_file.hpp"

namespace ondessa {

Status replace_file(FileSystem& files, const Path& target, const Path& temporary,
                    std::string_view bytes) {
    if (Status written = files.write_file(temporary, bytes); !written) return written;
    return files.rename_replace(temporary, target);
}

}  // namespace ondessa
