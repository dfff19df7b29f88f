#include "core/server/release_information.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/base/json.hpp"
#include "core/server/server_requests.hpp"

namespace ondessa {
namespace {

constexpr std::string_view kApplicationName = "ondessa";

constexpr std::string_view kCannotConnectText =
    "Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm.";
constexpr std::string_view kNotOurServerText = "Địa chỉ này không phải phần mềm Ondessa.";

std::string status_error_text(int status) {
    return "Máy chủ trả mã " + std::to_string(status) +
           ". Kiểm tra lại địa chỉ, hoặc phần mềm của spa chưa cập nhật bản có ứng dụng máy tính.";
}

// The string member `key`: nullopt when absent, an error when of another kind.
Result<std::optional<std::string>> string_member(const json::object& object, std::string_view key) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) {
        return error(std::string(key) + " is " + std::string(json_kind_name(*value)) +
                     ", not a string");
    }
    return std::optional<std::string>(std::string(value->get_string()));
}

}  // namespace

Result<ReleaseInformation> parse_release_information(std::string_view document) {
    auto parsed = parse_json_strict(document, kDefaultJsonDepth);
    if (!parsed) return error(parsed.error());
    if (!parsed->is_object()) {
        return error("the document is " + std::string(json_kind_name(*parsed)) + ", not an object");
    }
    const json::object& object = parsed->get_object();

    ReleaseInformation info;
    struct Text {
        std::string_view key;
        std::string* into;
        bool required;
    };
    const Text texts[] = {{"ung_dung", &info.application, true},
                          {"phien_ban", &info.version, true},
                          {"tep", &info.file_name, false},
                          {"chu_ky", &info.signature, false}};
    for (const Text& text : texts) {
        auto member = string_member(object, text.key);
        if (!member) return error(member.error());
        if (*member) {
            *text.into = std::move(**member);
        } else if (text.required) {
            return error(std::string(text.key) + " is missing");
        }
    }

    if (const json::value* notes = object.if_contains("ghi_chu")) {
        if (!notes->is_array()) {
            return error("ghi_chu is " + std::string(json_kind_name(*notes)) + ", not an array");
        }
        for (const json::value& line : notes->get_array()) {
            if (!line.is_string()) {
                return error("a line of ghi_chu is " + std::string(json_kind_name(line)) +
                             ", not a string");
            }
            info.notes.emplace_back(line.get_string());
        }
    }
    return info;
}

Result<ReleaseInformation> fetch_release_information(HttpClient& client, std::string_view origin) {
    HttpRequest request;
    request.url = std::string(origin) + std::string(kReleaseInformationPath);
    request.connect_timeout = kReleaseInformationTimeouts.connect;
    request.overall_timeout = kReleaseInformationTimeouts.overall;
    request.body_limit = kReleaseInformationBodyLimit;

    HttpOutcome outcome = client.get(request);
    if (auto* failure = std::get_if<HttpTransportError>(&outcome)) {
        // A body that breaks off is an answer, just not ours.
        return error(std::string(failure->after_headers ? kNotOurServerText : kCannotConnectText));
    }
    if (auto* status = std::get_if<HttpStatusError>(&outcome)) {
        return error(status_error_text(status->status));
    }
    const HttpResponse& response = std::get<HttpResponse>(outcome);
    if (response.truncated) return error(std::string(kNotOurServerText));
    auto info = parse_release_information(response.body);
    if (!info || info->application != kApplicationName) return error(std::string(kNotOurServerText));
    return info;
}

}  // namespace ondessa
