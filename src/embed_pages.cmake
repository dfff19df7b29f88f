# Writes OUTPUT, a C++ source holding every file of PAGES_DIR and its
# subfolders (served at the root of the local scheme: "mat-mang/chung.js" as
# "/mat-mang/chung.js") and the bridge script BRIDGE. Run with cmake -P at
# build time.
if(NOT DEFINED PAGES_DIR OR NOT DEFINED BRIDGE OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DPAGES_DIR=dir -DBRIDGE=bridge.js -DOUTPUT=file.cpp -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

function(bytes_of file out)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

function(mime_of name out)
  get_filename_component(ext "${name}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(types ".html" "text/html; charset=utf-8" ".js" "text/javascript; charset=utf-8"
            ".css" "text/css; charset=utf-8" ".png" "image/png" ".svg" "image/svg+xml" ".ttf" "font/ttf"
            ".json" "application/json")
  set(mime "application/octet-stream")
  list(FIND types "${ext}" at)
  if(NOT at EQUAL -1)
    math(EXPR at "${at} + 1")
    list(GET types ${at} mime)
  endif()
  set(${out} "${mime}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE pages RELATIVE "${PAGES_DIR}" "${PAGES_DIR}/*")
# giay-phep/ holds the fonts' licence, kept with the sources: not a page.
list(FILTER pages EXCLUDE REGEX "^giay-phep/")
list(SORT pages)
set(arrays "")
set(entries "")
set(n 0)
foreach(page IN LISTS pages)
  bytes_of("${PAGES_DIR}/${page}" bytes)
  mime_of("${page}" mime)
  string(APPEND arrays "const unsigned char kFile${n}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"/${page}\", \"${mime}\", {reinterpret_cast<const char*>(kFile${n}), sizeof kFile${n} - 1}},\n")
  math(EXPR n "${n} + 1")
endforeach()
bytes_of("${BRIDGE}" bridge)

file(WRITE "${OUTPUT}.tmp" "// Generated from ${PAGES_DIR} and ${BRIDGE}; do not edit.
#include <iterator>

#include \"core/app/embedded_pages.hpp\"

namespace ondessa {
namespace {
${arrays}const unsigned char kBridge[] = {${bridge}0};

const EmbeddedFile kPages[] = {
${entries}};
}  // namespace

const EmbeddedFile* find_embedded_page(std::string_view path) {
    for (const EmbeddedFile& page : kPages) {
        if (page.path == path) return &page;
    }
    return nullptr;
}

std::string_view bridge_script_template() {
    return {reinterpret_cast<const char*>(kBridge), sizeof kBridge - 1};
}

}  // namespace ondessa
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
