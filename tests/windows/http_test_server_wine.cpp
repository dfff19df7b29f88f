// The test servers under Wine: tests/servers/http_test_server.py runs on the
// Linux side, started by wine_run.py, one for http and one for https, each
// with its folder and certificate. A Windows program cannot start it, so an
// HttpTestServer here takes over the running one, emptied of what an earlier
// test served.

#include <winsock2.h>

#include <cstdlib>
#include <stdexcept>

#include "support/http_test_server.hpp"

namespace ondessa::testing {

HttpTestServer::HttpTestServer(Scheme scheme) : scheme_(scheme) { start(); }

void HttpTestServer::start() {
    // "<port>|<folder>", the folder as a Windows path.
    const char* name = scheme_ == Scheme::https ? "ONDESSA_TEST_HTTPS_SERVER" : "ONDESSA_TEST_HTTP_SERVER";
    const char* value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) + " is not set: run the tests through wine_run.py");
    }
    std::string text = value;
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos) throw std::runtime_error(std::string(name) + " is malformed");
    port_ = std::atoi(text.substr(0, bar).c_str());
    folder_ = text.substr(bar + 1);
    std::filesystem::remove_all(folder_ / "www");
    std::filesystem::create_directories(folder_ / "www");
}

HttpTestServer::~HttpTestServer() { stop(); }

// The server and its folder belong to wine_run.py.
void HttpTestServer::stop() {}


int unused_local_port() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET socket_handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(socket_handle, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(socket_handle, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(socket_handle);
    WSACleanup();
    return ntohs(address.sin_port);
}

}  // namespace ondessa::testing
