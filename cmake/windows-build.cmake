# The Windows build, cross-compiled on Debian with mingw-w64 against the
# static libraries that scripts/build-windows-deps.sh makes:
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DONDESSA_WINDOWS_DEPS="$(scripts/build-windows-deps.sh | tail -n 1)"
#
# It builds the portable core, the HTTPS client and the Windows platform
# layer: the libraries a Windows window shell links. The tests (portable unit
# tests and the Windows platform's own) run under Wine through CTest.
# scripts/test-windows.sh does all of it.

if(ONDESSA_SANITIZE)
  message(FATAL_ERROR "The sanitizers are not available in the Windows build")
endif()

set(ONDESSA_WINDOWS_DEPS "" CACHE PATH
    "Prefix of the cross-built libraries (the last line of scripts/build-windows-deps.sh)")
if(NOT EXISTS "${ONDESSA_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "ONDESSA_WINDOWS_DEPS must name a finished folder of scripts/build-windows-deps.sh")
endif()
set(_deps "${ONDESSA_WINDOWS_DEPS}")

# ondessa_windows_library(TARGET FILE [DEFINES ...] [LINKS ...]): one static
# library of the prefix as an imported target, its headers as system headers.
function(ondessa_windows_library target file)
  cmake_parse_arguments(ARG "" "" "DEFINES;LINKS" ${ARGN})
  if(NOT EXISTS "${_deps}/lib/${file}")
    message(FATAL_ERROR "${_deps}/lib/${file} is missing")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/${file}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

# The same target names as the Linux build's, so the shared CMake files serve both.
ondessa_windows_library(PkgConfig::SODIUM libsodium.a DEFINES SODIUM_STATIC)
ondessa_windows_library(PkgConfig::IDN2 libidn2.a DEFINES IDN2_STATIC)
ondessa_windows_library(OpenSSL::Crypto libcrypto.a LINKS ws2_32 gdi32 crypt32 bcrypt user32 advapi32)
ondessa_windows_library(OpenSSL::SSL libssl.a LINKS OpenSSL::Crypto)
ondessa_windows_library(PkgConfig::CURL libcurl.a DEFINES CURL_STATICLIB
                        LINKS OpenSSL::SSL OpenSSL::Crypto ws2_32 crypt32 bcrypt iphlpapi)

# Boost.JSON without its compiled library: its sources, in one file.
add_library(ondessa_boost_json STATIC ${PROJECT_SOURCE_DIR}/src/windows/boost_json.cpp)
target_include_directories(ondessa_boost_json SYSTEM PUBLIC "${_deps}/include")
target_compile_definitions(ondessa_boost_json PUBLIC BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)
add_library(Boost::json ALIAS ondessa_boost_json)

add_subdirectory(src)
target_compile_definitions(ondessa_core PRIVATE
  ONDESSA_UPDATE_PUBLIC_KEY="${ONDESSA_UPDATE_PUBLIC_KEY}")

if(ONDESSA_TESTS)
  find_package(GTest 1.12 CONFIG REQUIRED PATHS "${_deps}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
