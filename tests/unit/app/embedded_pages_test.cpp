#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/embedded_pages.hpp"

namespace ondessa {
namespace {

// WebKit runs a module script only when it comes with a JavaScript type.
constexpr std::string_view kScript = "text/javascript";

TEST(EmbeddedPages, PathsAndTypes) {
    struct Case {
        const char* path;
        const char* mime;  // the type it is served with, parameters aside; nullptr: not served
    } cases[] = {
        {"/index.html", "text/html"},
        {"/mat-mang.html", "text/html"},
        {"/mat-mang.js", kScript.data()},
        {"/mat-mang/chung.js", kScript.data()},  // a module of the offline page
        {"/noto-sans.ttf", "font/ttf"},
        {"/giay-phep/noto-sans-OFL.txt", nullptr},  // the fonts' licence stays with the sources
        {"/mat-mang", nullptr},
        {"/mat-mang/", nullptr},
        {"mat-mang.js", nullptr},
        {"/mat-mang/../mat-mang.js", nullptr},
    };
    for (const Case& c : cases) {
        const EmbeddedFile* file = find_embedded_page(c.path);
        if (c.mime == nullptr) {
            EXPECT_EQ(file, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(file, nullptr) << c.path;
        EXPECT_TRUE(file->mime.starts_with(c.mime)) << c.path << ": " << file->mime;
        EXPECT_FALSE(file->bytes.empty()) << c.path;
    }
}

// The relative specifiers of a module's `from '...'` clauses.
std::vector<std::string> imports_of(std::string_view source) {
    std::vector<std::string> found;
    for (std::size_t at = source.find("from '"); at != std::string_view::npos; at = source.find("from '", at + 1)) {
        std::size_t begin = at + 6;
        std::size_t end = source.find('\'', begin);
        if (end == std::string_view::npos) break;
        std::string_view specifier = source.substr(begin, end - begin);
        if (specifier.starts_with("./")) found.emplace_back(specifier.substr(2));
    }
    return found;
}

// Every module the offline page's entry reaches is served, as a script: a
// module left out of the binary stops the whole page.
TEST(EmbeddedPages, EveryModuleTheOfflinePageImportsIsServed) {
    std::vector<std::string> waiting = {"/mat-mang.js"};
    std::set<std::string> seen(waiting.begin(), waiting.end());
    while (!waiting.empty()) {
        std::string path = waiting.back();
        waiting.pop_back();
        const EmbeddedFile* file = find_embedded_page(path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_TRUE(file->mime.starts_with(kScript)) << path << ": " << file->mime;
        std::string folder = path.substr(0, path.rfind('/') + 1);
        for (const std::string& imported : imports_of(file->bytes)) {
            if (seen.insert(folder + imported).second) waiting.push_back(folder + imported);
        }
    }
    EXPECT_TRUE(seen.contains("/mat-mang/chung.js"));
}

}  // namespace
}  // namespace ondessa
