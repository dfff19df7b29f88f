#include <gtest/gtest.h>

#include <string>

#include "core/server/release_information.hpp"
#include "support/fake_http.hpp"

namespace ondessa {
namespace {

using testing::FakeHttpClient;
using testing::ok_response;
using testing::status_error;
using testing::transport_error;

constexpr const char* kNotOurs = "Địa chỉ này không phải phần mềm Ondessa.";
constexpr const char* kNoConnection = "Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm.";

std::string status_text(const char* code) {
    return std::string("Máy chủ trả mã ") + code +
           ". Kiểm tra lại địa chỉ, hoặc phần mềm của spa chưa cập nhật bản có ứng dụng máy tính.";
}

// A valid document whose ignored member "x" makes the whole `depth` levels deep.
std::string nested_document(int depth) {
    return R"({"ung_dung":"ondessa","phien_ban":"1.2.0","x":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
}

const ReleaseInformation kMinimal{"ondessa", "1.2.0", "", "", {}};

struct Case {
    const char* name;
    HttpOutcome outcome;
    std::string error;                       // empty: accepted
    ReleaseInformation expected = kMinimal;  // when accepted
};

TEST(ReleaseInformation, FetchOutcomes) {
    const Case cases[] = {
        {"minimal document", ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0"})"), ""},
        {"white space around it",
         ok_response(" \r\n{\"phien_ban\":\"1.2.0\",\"ung_dung\":\"ondessa\"}\n"), ""},
        {"every key, any order, unknown keys ignored",
         ok_response(R"({"ghi_chu":["Sửa lỗi in","Nhanh hơn"],"khac":{"a":[1,null,true]},)"
                     R"("chu_ky":"c2lnbmF0dXJl","tep":"Ondessa-1.3.0.exe","phien_ban":"1.3.0",)"
                     R"("ung_dung":"ondessa"})"),
         "",
         {"ondessa", "1.3.0", "Ondessa-1.3.0.exe", "c2lnbmF0dXJl", {"Sửa lỗi in", "Nhanh hơn"}}},
        {"status 201 with the document",
         ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0"})", 201), ""},
        {"nesting of 128", ok_response(nested_document(128)), ""},

        {"ghi_chu as a single string",
         ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0","ghi_chu":"Sửa lỗi"})"),
         kNotOurs},
        {"a line of ghi_chu not a string",
         ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0","ghi_chu":["a",null]})"),
         kNotOurs},
        {"tep null", ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0","tep":null})"),
         kNotOurs},
        {"chu_ky a number", ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0","chu_ky":1})"),
         kNotOurs},
        {"phien_ban a number", ok_response(R"({"ung_dung":"ondessa","phien_ban":1.2})"), kNotOurs},
        {"phien_ban missing", ok_response(R"({"ung_dung":"ondessa"})"), kNotOurs},
        {"ung_dung missing", ok_response(R"({"phien_ban":"1.2.0"})"), kNotOurs},
        {"ung_dung another application",
         ok_response(R"({"ung_dung":"Ondessa","phien_ban":"1.2.0"})"), kNotOurs},
        {"ung_dung with a space", ok_response(R"({"ung_dung":"ondessa ","phien_ban":"1.2.0"})"),
         kNotOurs},
        {"duplicate key, same value",
         ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0","ung_dung":"ondessa"})"),
         kNotOurs},
        {"duplicate key inside an ignored member",
         ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0","khac":{"a":1,"a":1}})"),
         kNotOurs},
        {"trailing object", ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0"} {})"),
         kNotOurs},
        {"trailing text", ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0"}x)"), kNotOurs},
        {"an array, not an object", ok_response(R"([{"ung_dung":"ondessa","phien_ban":"1.2.0"}])"),
         kNotOurs},
        {"HTML page", ok_response("<!DOCTYPE html><html><body>Spa Hoa Sen</body></html>"),
         kNotOurs},
        {"empty body", ok_response(""), kNotOurs},
        {"nesting of 129", ok_response(nested_document(129)), kNotOurs},
        {"body broke off", transport_error(TransportFailure::timeout, true), kNotOurs},

        {"404", status_error(404), status_text("404")},
        {"503", status_error(503), status_text("503")},
        {"no connection", transport_error(TransportFailure::connection), kNoConnection},
        {"timeout before any answer", transport_error(TransportFailure::timeout), kNoConnection},
        {"certificate refused", transport_error(TransportFailure::tls), kNoConnection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient http;
        http.push(c.outcome);
        auto info = fetch_release_information(http, "https://spa1.example");
        if (c.error.empty()) {
            ASSERT_TRUE(info.ok()) << info.error();
            EXPECT_EQ(*info, c.expected);
        } else {
            ASSERT_FALSE(info.ok());
            EXPECT_EQ(info.error(), c.error);
        }
    }
}

TEST(ReleaseInformation, RequestsTheReleasePathWithItsTimeouts) {
    FakeHttpClient http;
    http.push(ok_response(R"({"ung_dung":"ondessa","phien_ban":"1.2.0"})"));
    ASSERT_TRUE(fetch_release_information(http, "https://spa1.example:8443").ok());

    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://spa1.example:8443/tai-ung-dung/may-tinh/phien-ban.json");
    EXPECT_EQ(requests[0].connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(requests[0].overall_timeout, std::chrono::seconds(15));
    EXPECT_FALSE(requests[0].headers_only);
    EXPECT_EQ(requests[0].body_limit, 1048576u);
}

}  // namespace
}  // namespace ondessa
