#pragma once
// The version an installer says it installs, read from its own bytes: the
// release signature covers the file, never the version the server announces.

#include <optional>
#include <string>
#include <string_view>

namespace ondessa {

// The version of a ".run" installer (tools/installer/installer-head.sh filled in by
// make-installer.sh). Its header, before the payload, is exactly:
//   "#!/bin/sh" and then only comment or empty lines,
//   "version='X'" with X a Semantic Versioning text,
//   "header_length=" and ten digits: the header's length in bytes,
// then the rest of the script, which ends with a line break right where that
// length says and assigns no other "version=" at the start of a line.
// Anything else, an ".exe" included, has no version this can read.
std::optional<std::string> installer_version(std::string_view installer);

}  // namespace ondessa
