// The members of HttpTestServer that only touch its folder: the same whether
// the server runs beside the tests (Linux) or on the build machine (Wine).

#include <fstream>
#include <sstream>

#include "support/http_test_server.hpp"

namespace ondessa::testing {

std::string HttpTestServer::origin() const {
    return scheme_ == Scheme::https ? "https://localhost:" + std::to_string(port_)
                                    : "http://127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::put(std::string_view path, std::string_view content) const {
    const auto file = folder_ / "www" / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string HttpTestServer::certificate() const {
    std::ifstream in(folder_ / "cert.pem", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace ondessa::testing
