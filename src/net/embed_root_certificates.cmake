# Writes OUTPUT, a C++ source whose built_in_root_certificates() returns the
# bytes of INPUT, the PEM bundle of trusted roots. Run with cmake -P at build
# time so the binary never reads a certificate store at run time.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=bundle.pem -DOUTPUT=file.cpp -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

file(READ "${INPUT}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"net/curl_http_client.hpp\"

namespace ondessa {
namespace {
const unsigned char kRoots[] = {${bytes}};
}  // namespace

std::string_view built_in_root_certificates() {
    return {reinterpret_cast<const char*>(kRoots), sizeof kRoots};
}

}  // namespace ondessa
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
