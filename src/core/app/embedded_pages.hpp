#pragma once
// The local pages and the bridge script, compiled into the binary so that
// nothing is read from the install folder at run time.

#include <string_view>

namespace ondessa {

struct EmbeddedFile {
    std::string_view path;  // "/index.html"
    std::string_view mime;  // "text/html; charset=utf-8"
    std::string_view bytes;
};

// nullptr when no page has this path.
const EmbeddedFile* find_embedded_page(std::string_view path);

// The bridge script with its placeholder "__PHIEN_BAN__".
std::string_view bridge_script_template();

}  // namespace ondessa
