#include "curl_http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "core/server/user_agent.hpp"

namespace ondessa {
namespace {

constexpr int kMaxRedirects = 5;

// Returns the failure text of curl_global_init, empty on success. It runs
// once per process, before any handle exists.
const std::string& global_init() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) failure = curl_easy_strerror(rc);
    });
    return failure;
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// Plain http is only for the local names the address rules let through.
bool plain_http_allowed(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" ||
           (host.size() > 9 && host.ends_with(".localhost"));
}

HttpTransportError refused(std::string detail) {
    return HttpTransportError{TransportFailure::refused_url, std::move(detail), false};
}

CurlText url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
    return CurlText(text);
}

// The text to hand to curl for `url`, or why it may not be requested. User
// name and password are dropped: the client never sends credentials.
std::variant<std::string, HttpTransportError> checked_url(CURLU* url) {
    CurlText scheme = url_part(url, CURLUPART_SCHEME);
    CurlText host = url_part(url, CURLUPART_HOST);
    if (!scheme || !host) return refused("URL without scheme or host");
    std::string scheme_name = lower(scheme.get());
    if (scheme_name != "http" && scheme_name != "https") {
        return refused("scheme " + scheme_name + " is not allowed");
    }
    if (scheme_name == "http" && !plain_http_allowed(lower(host.get()))) {
        return refused("plain http to " + std::string(host.get()) + " is not allowed");
    }
    curl_url_set(url, CURLUPART_USER, nullptr, 0);
    curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
    CurlText text = url_part(url, CURLUPART_URL);
    if (!text) return refused("URL cannot be written back");
    return std::string(text.get());
}

bool is_https(CURLU* url) {
    CurlText scheme = url_part(url, CURLUPART_SCHEME);
    return scheme && lower(scheme.get()) == "https";
}

// Sets `text` on `url`: the first URL of a request, or a redirect's Location
// resolved against the URL already there. A chain that has been on https
// never goes back to plain http, not even to a local name.
std::variant<std::string, HttpTransportError> resolve(CURLU* url, const std::string& text,
                                                      bool after_https) {
    CURLUcode rc =
        curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    if (rc != CURLUE_OK) return refused(std::string(curl_url_strerror(rc)) + ": " + text);
    if (after_https && !is_https(url)) return refused("redirect from https to plain http");
    return checked_url(url);
}

TransportFailure classify(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return TransportFailure::name_resolution;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return TransportFailure::connection;
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return TransportFailure::tls;
    case CURLE_TOO_MANY_REDIRECTS: return TransportFailure::too_many_redirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an HTTP/0.9 answer
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return TransportFailure::malformed_response;
    case CURLE_URL_MALFORMAT: return TransportFailure::refused_url;
    default: return TransportFailure::other;
    }
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// One request of a redirect chain. Reading stops on purpose at the end of the
// final headers unless a body is wanted: for redirects, status errors and
// headers-only requests.
struct Exchange {
    CURL* curl = nullptr;
    bool headers_only = false;
    std::size_t body_limit = kNoBodyLimit;

    bool headers_done = false;
    long status = 0;
    std::string location;
    bool redirect = false;
    bool stopped = false;  // we ended the transfer; curl reports a write error
    std::string body;
    bool truncated = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    if (exchange.headers_done) return length;  // trailers of a chunked body
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        exchange.location.clear();  // a new response after a 1xx
    } else if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return length;  // the real response follows
        exchange.headers_done = true;
        exchange.status = status;
        exchange.redirect = is_redirect_status(status) && !exchange.location.empty();
        if (exchange.redirect || status >= 400 || exchange.headers_only) {
            exchange.stopped = true;
            return 0;
        }
    } else if (line.size() > 9 && lower(line.substr(0, 9)) == "location:" &&
               exchange.location.empty()) {
        exchange.location = std::string(trim(line.substr(9)));
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    const size_t room = exchange.body_limit - exchange.body.size();
    if (length <= room) {
        exchange.body.append(data, length);
        return length;
    }
    // What lies beyond the limit is not read at all.
    exchange.body.append(data, room);
    exchange.truncated = true;
    exchange.stopped = true;
    return CURL_WRITEFUNC_ERROR;
}

void set_profile(CURL* curl, const std::string& user_agent, std::string_view roots,
                 char* error_buffer) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by hand so that every target is checked.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy also overrides http_proxy, https_proxy, ALL_PROXY and the like.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the roots in the binary: no bundle file and no certificate folder
    // of the system.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
}

long whole_milliseconds(std::chrono::steady_clock::duration duration) {
    return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(duration).count());
}

}  // namespace

CurlHttpClient::CurlHttpClient()
    : user_agent_(desktop_user_agent()), roots_(built_in_root_certificates()) {
    global_init();
}

CurlHttpClient::CurlHttpClient(std::string roots)
    : user_agent_(desktop_user_agent()), own_roots_(std::move(roots)), roots_(own_roots_) {
    global_init();
}

HttpOutcome CurlHttpClient::get(const HttpRequest& request) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + request.overall_timeout;

    if (const std::string& failure = global_init(); !failure.empty()) {
        return HttpTransportError{TransportFailure::other, failure, false};
    }
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    UrlHandle url(curl_url());
    if (!curl || !url) return HttpTransportError{TransportFailure::other, "out of memory", false};

    char error_buffer[CURL_ERROR_SIZE] = {};
    set_profile(curl.get(), user_agent_, roots_, error_buffer);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));

    auto target = resolve(url.get(), request.url, false);
    for (int redirects = 0;; ++redirects) {
        if (auto* failure = std::get_if<HttpTransportError>(&target)) return std::move(*failure);
        const long remaining = whole_milliseconds(deadline - Clock::now());
        if (remaining <= 0) {
            return HttpTransportError{TransportFailure::timeout,
                                      "deadline passed between redirects", false};
        }

        Exchange exchange;
        exchange.curl = curl.get();
        exchange.headers_only = request.headers_only;
        exchange.body_limit = request.body_limit;
        error_buffer[0] = '\0';
        curl_easy_setopt(curl.get(), CURLOPT_URL, std::get<std::string>(target).c_str());
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, remaining);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &exchange);

        const CURLcode rc = curl_easy_perform(curl.get());
        const bool stopped_by_us = exchange.stopped && rc == CURLE_WRITE_ERROR;
        if (rc != CURLE_OK && !stopped_by_us) {
            std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
            const bool in_body = exchange.headers_done && !exchange.redirect && exchange.status < 400;
            return HttpTransportError{classify(rc), std::move(detail), in_body};
        }
        if (exchange.redirect) {
            if (redirects == kMaxRedirects) {
                return HttpTransportError{TransportFailure::too_many_redirects,
                                          "more than 5 redirects", false};
            }
            target = resolve(url.get(), exchange.location, is_https(url.get()));
            continue;
        }
        if (exchange.status >= 400) return HttpStatusError{static_cast<int>(exchange.status)};
        return HttpResponse{static_cast<int>(exchange.status), std::move(exchange.body),
                            exchange.truncated};
    }
}

}  // namespace ondessa
