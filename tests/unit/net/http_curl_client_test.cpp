// The libcurl client against the project's own test server on 127.0.0.1.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/server/release_information.hpp"
#include "core/server/server_requests.hpp"
#include "core/server/user_agent.hpp"
#include "net/curl_http_client.hpp"
#include "support/http_test_server.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;

constexpr const char* kDesktopUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.0.0 Safari/537.36 OndessaDesktop/1.2.0";

// Generous limits: a TLS handshake with a sanitizer build on a busy machine
// takes seconds. The timeout tests pass their own.
HttpRequest request_for(std::string url, std::chrono::milliseconds overall = 20s) {
    HttpRequest request;
    request.url = std::move(url);
    request.connect_timeout = 10s;
    request.overall_timeout = overall;
    return request;
}

// The outcome as one comparable line, e.g. "response 200", "status 404",
// "transport timeout".
std::string summary(const HttpOutcome& outcome) {
    if (auto* response = std::get_if<HttpResponse>(&outcome)) {
        return "response " + std::to_string(response->status);
    }
    if (auto* status = std::get_if<HttpStatusError>(&outcome)) {
        return "status " + std::to_string(status->status);
    }
    static const std::map<TransportFailure, std::string> names = {
        {TransportFailure::name_resolution, "name_resolution"},
        {TransportFailure::connection, "connection"},
        {TransportFailure::tls, "tls"},
        {TransportFailure::timeout, "timeout"},
        {TransportFailure::too_many_redirects, "too_many_redirects"},
        {TransportFailure::malformed_response, "malformed_response"},
        {TransportFailure::refused_url, "refused_url"},
        {TransportFailure::other, "other"}};
    const auto& failure = std::get<HttpTransportError>(outcome);
    return "transport " + names.at(failure.kind) + " (" + failure.detail + ")";
}

// What /test/echo saw: header name -> value, plus method, version and target.
struct SeenRequest {
    std::string method, version, target;
    std::vector<std::pair<std::string, std::string>> headers;
};

SeenRequest seen_request(const HttpOutcome& outcome) {
    const auto* response = std::get_if<HttpResponse>(&outcome);
    if (response == nullptr) {
        ADD_FAILURE() << summary(outcome);
        return {};
    }
    auto parsed = parse_json_strict(response->body);
    if (!parsed) {
        ADD_FAILURE() << parsed.error();
        return {};
    }
    const auto& object = parsed->as_object();
    SeenRequest seen{std::string(object.at("method").as_string()),
                     std::string(object.at("version").as_string()),
                     std::string(object.at("target").as_string()),
                     {}};
    for (const auto& pair : object.at("headers").as_array()) {
        seen.headers.emplace_back(pair.as_array().at(0).as_string(),
                                  pair.as_array().at(1).as_string());
    }
    return seen;
}

#ifdef _WIN32
// The C runtime keeps a copy of the environment of its own: both are set,
// since libcurl reads one and OpenSSL the other.
std::optional<std::string> variable(const char* name) {
    std::string value(32767, '\0');
    const DWORD length = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) return std::nullopt;
    value.resize(length);
    return value;
}
void set_variable(const char* name, const std::optional<std::string>& value) {
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
    _putenv_s(name, value ? value->c_str() : "");
}
#else
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
void set_variable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}
#endif

// Sets environment variables for the life of the object.
class ScopedEnvironment {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        set_variable(name, value);
    }
    void unset(const char* name) {
        remember(name);
        set_variable(name, std::nullopt);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) set_variable(name.c_str(), value);
    }

private:
    void remember(const char* name) {
        if (!saved_.count(name)) saved_[name] = variable(name);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

class HttpCurlClient : public ::testing::Test {
protected:
    HttpOutcome get(const std::string& path, std::chrono::milliseconds overall = 20s) {
        return client.get(request_for(server.origin() + path, overall));
    }

    HttpTestServer server;
    CurlHttpClient client;
};

TEST(HttpUserAgent, IsTheDesktopText) { EXPECT_EQ(desktop_user_agent(), kDesktopUserAgent); }

TEST_F(HttpCurlClient, ReleaseInformationFromTheServer) {
    const std::string not_ours = "Địa chỉ này không phải phần mềm Ondessa.";
    const std::string valid = R"({"ung_dung":"ondessa","phien_ban":"1.3.0","ghi_chu":["Sửa lỗi"]})";
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: nothing served, 404
        std::string error;                // empty: accepted
    } cases[] = {
        {"valid", valid, ""},
        // A release document is read up to 1 MiB; a longer one is not ours.
        {"exactly 1 MiB", valid + std::string(1048576 - valid.size(), ' '), ""},
        {"one byte over 1 MiB", valid + std::string(1048576 + 1 - valid.size(), ' '), not_ours},
        {"tep null", R"({"ung_dung":"ondessa","phien_ban":"1.3.0","tep":null})", not_ours},
        {"another application", R"({"ung_dung":"khac","phien_ban":"1.3.0"})", not_ours},
        {"HTML page", "<!DOCTYPE html><html><body>Spa</body></html>", not_ours},
        {"no such file", std::nullopt,
         "Máy chủ trả mã 404. Kiểm tra lại địa chỉ, hoặc phần mềm của spa chưa cập nhật bản có "
         "ứng dụng máy tính."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(server.folder() / "www" / "tai-ung-dung");
        if (c.file) server.put(kReleaseInformationPath, *c.file);
        auto info = fetch_release_information(client, server.origin());
        if (c.error.empty()) {
            ASSERT_TRUE(info.ok()) << info.error();
            EXPECT_EQ(info->version, "1.3.0");
            EXPECT_EQ(info->notes, std::vector<std::string>{"Sửa lỗi"});
        } else {
            ASSERT_FALSE(info.ok());
            EXPECT_EQ(info.error(), c.error);
        }
    }
}

TEST_F(HttpCurlClient, StatusesAndFailures) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_local_port());
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        bool headers_only;
        std::string expected;  // summary() without the detail
    } cases[] = {
        {server.origin() + "/test/status/204", false, "response 204"},
        {server.origin() + "/test/status/399", true, "response 399"},
        {server.origin() + "/test/status/400", false, "status 400"},
        {server.origin() + "/test/status/503", true, "status 503"},
        {server.origin() + "/test/status/500", false, "status 500"},
        {dead + "/", false, "transport connection"},
        {server.origin() + "/test/garbage", false, "transport malformed_response"},
        // Plain http only to 127.0.0.1 and the localhost names.
        {"http://127.0.0.2:" + port + "/test/echo", false, "transport refused_url"},
        {"http://localhost:" + port + "/test/status/204", false, "response 204"},
        {"ftp://127.0.0.1:" + port + "/", false, "transport refused_url"},
        {"not a url", false, "transport refused_url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request = request_for(c.url);
        request.headers_only = c.headers_only;
        const std::string got = summary(client.get(request));
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
    }
}

TEST_F(HttpCurlClient, SendsOnlyTheUserAgentBeyondWhatHttpNeeds) {
    const SeenRequest seen = seen_request(get("/test/echo"));
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"User-Agent", kDesktopUserAgent},
        {"Accept", "*/*"}};
    EXPECT_EQ(seen.headers, expected);
}

TEST_F(HttpCurlClient, FollowsAtMostFiveRedirectsWithoutCookies) {
    const SeenRequest seen = seen_request(get("/test/redirect/5"));
    EXPECT_EQ(seen.target, "/test/redirect/0");
    for (const auto& [name, value] : seen.headers) EXPECT_NE(name, "Cookie") << value;

    EXPECT_EQ(summary(get("/test/redirect/6")).substr(0, 28), "transport too_many_redirects");
}

TEST_F(HttpCurlClient, ChecksEveryRedirectTarget) {
    const std::string port = std::to_string(server.port());
    const auto via_redirect = [&](const std::string& target) {
        return get("/test/redirect-to?" + target);
    };
    // Plain http to a host the address rules refuse, and other schemes.
    EXPECT_EQ(summary(via_redirect("http://127.0.0.2:" + port + "/test/echo")).substr(0, 21),
              "transport refused_url");
    EXPECT_EQ(summary(via_redirect("ftp://127.0.0.1:" + port + "/")).substr(0, 21),
              "transport refused_url");
    EXPECT_EQ(summary(via_redirect("file:///etc/passwd")).substr(0, 21), "transport refused_url");

    // A target with credentials is followed, the credentials are not sent.
    const SeenRequest seen =
        seen_request(via_redirect("http://ten:mat-khau@localhost:" + port + "/test/echo"));
    EXPECT_EQ(seen.target, "/test/echo");
    for (const auto& [name, value] : seen.headers) EXPECT_NE(name, "Authorization") << value;
}

TEST_F(HttpCurlClient, OverallTimeout) {
    const auto start = std::chrono::steady_clock::now();
    const HttpOutcome outcome = get("/test/slow/5000", 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(summary(outcome).substr(0, 17), "transport timeout");
    EXPECT_FALSE(std::get<HttpTransportError>(outcome).after_headers);
    EXPECT_LT(elapsed, 2s);

    // Headers arrived, the body did not.
    const HttpOutcome stalled = get("/test/stall-body", 300ms);
    EXPECT_EQ(summary(stalled).substr(0, 17), "transport timeout");
    EXPECT_TRUE(std::get<HttpTransportError>(stalled).after_headers);
}

TEST_F(HttpCurlClient, HeadersOnlyEndsAtTheHeaders) {
    HttpRequest request = request_for(server.origin() + "/test/stall-body", 2s);
    request.headers_only = true;
    const auto start = std::chrono::steady_clock::now();
    const HttpOutcome outcome = client.get(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_EQ(summary(outcome), "response 200");
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, "");
}

TEST_F(HttpCurlClient, BodyLimit) {
    std::string pattern;
    for (int i = 0; i < 100000; ++i) pattern.push_back(static_cast<char>(i % 251));
    struct Case {
        std::string path;
        std::size_t limit;
        std::size_t body_size;
        bool truncated;
    } cases[] = {
        {"/test/bytes/100000", 1000, 1000, true},
        {"/test/bytes/100000", 100000, 100000, false},
        {"/test/bytes/100000", kNoBodyLimit, 100000, false},
        {"/test/bytes/0", 0, 0, false},
        // Only what is wanted is read: a body without end still returns.
        {"/test/endless", 1 << 20, 1 << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        HttpRequest request = request_for(server.origin() + c.path, 5s);
        request.body_limit = c.limit;
        const HttpOutcome outcome = client.get(request);
        ASSERT_EQ(summary(outcome), "response 200");
        const auto& response = std::get<HttpResponse>(outcome);
        EXPECT_EQ(response.body.size(), c.body_size);
        EXPECT_EQ(response.truncated, c.truncated);
        if (c.path.starts_with("/test/bytes")) {
            EXPECT_EQ(response.body, pattern.substr(0, c.body_size));
        }
    }
}

TEST_F(HttpCurlClient, IgnoresProxyVariables) {
    const std::string dead_proxy =
        "http://127.0.0.1:" + std::to_string(testing::unused_local_port());
    ScopedEnvironment environment;
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        environment.set(name, dead_proxy);
    }
    environment.unset("no_proxy");
    environment.unset("NO_PROXY");

    const SeenRequest seen = seen_request(get("/test/echo"));
    EXPECT_EQ(seen.target, "/test/echo");  // a proxied request would carry the full URL
}

TEST_F(HttpCurlClient, ConcurrentRequestsFromSeveralThreads) {
    constexpr int kThreads = 8;
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                const HttpOutcome outcome = get("/test/bytes/" + std::to_string(1000 * (t + 1)));
                const auto* response = std::get_if<HttpResponse>(&outcome);
                results[t] +=
                    response ? std::to_string(response->body.size()) + " " : summary(outcome);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const std::string size = std::to_string(1000 * (t + 1)) + " ";
        EXPECT_EQ(results[t], size + size + size);
    }
}

class HttpCurlTls : public ::testing::Test {
protected:
    HttpTestServer server{HttpTestServer::Scheme::https};
};

TEST_F(HttpCurlTls, RefusesACertificateOutsideTheBuiltInRoots) {
    // The certificate offered through the usual environment variables must
    // make no difference: only the roots in the binary count.
    const std::string certificate_file = (server.folder() / "cert.pem").string();
    ScopedEnvironment environment;
    environment.set("SSL_CERT_FILE", certificate_file);
    environment.set("SSL_CERT_DIR", server.folder().string());
    environment.set("CURL_CA_BUNDLE", certificate_file);

    CurlHttpClient client;
    EXPECT_EQ(summary(client.get(request_for(server.origin() + "/test/echo"))).substr(0, 13),
              "transport tls");
    auto info = fetch_release_information(client, server.origin());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm.");
}

TEST_F(HttpCurlTls, VerifiesChainAndHostName) {
    // Trusting the server's own certificate shows the rest of the check works:
    // the chain is accepted, and the host name must still match.
    CurlHttpClient client(server.certificate());
    const SeenRequest seen = seen_request(client.get(request_for(server.origin() + "/test/echo")));
    EXPECT_EQ(seen.target, "/test/echo");

    const std::string by_address =
        "https://127.0.0.1:" + std::to_string(server.port()) + "/test/echo";
    EXPECT_EQ(summary(client.get(request_for(by_address))).substr(0, 13), "transport tls");
}

TEST_F(HttpCurlTls, NeverRedirectsFromHttpsToPlainHttp) {
    // Not even to the local names plain http is otherwise allowed for.
    HttpTestServer plain;
    CurlHttpClient client(server.certificate());
    const std::string to_https = server.origin() + "/test/redirect-to?";
    for (const std::string& target :
         {"http://127.0.0.1:" + std::to_string(plain.port()), "http://localhost:" + std::to_string(plain.port())}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(summary(client.get(request_for(to_https + target + "/test/echo"))).substr(0, 21),
                  "transport refused_url");
    }
    // https to https is followed, and so is plain http to https.
    EXPECT_EQ(seen_request(client.get(request_for(to_https + server.origin() + "/test/echo"))).target,
              "/test/echo");
    EXPECT_EQ(seen_request(client.get(request_for(plain.origin() + "/test/redirect-to?" + server.origin() +
                                                  "/test/echo")))
                  .target,
              "/test/echo");
}

TEST(HttpRootCertificates, AreTheBundleTheBuildWasMadeFrom) {
    std::ifstream in(ONDESSA_ROOT_CERTIFICATES, std::ios::binary);
    std::ostringstream bundle;
    bundle << in.rdbuf();
    ASSERT_GT(bundle.str().size(), 100000u);
    EXPECT_TRUE(built_in_root_certificates() == bundle.str());
}

}  // namespace
}  // namespace ondessa
