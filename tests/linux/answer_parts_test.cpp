#include "linux/shell/web_process/answer_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace ondessa::linux_shell {
namespace {

// What the page ends up holding: the rest, with each part read into its place.
json::value reassembled(const SplitAnswer& split) {
    json::value value = *parse_own_json(split.rest);
    for (const AnswerPart& part : split.parts) {
        // A part without an owner belongs to the answer itself; one with an owner lies in that
        // object, one level down. at() throws if the split names an owner or key that the rest
        // lacks.
        json::object& owner = part.owner ? value.as_object().at(*part.owner).as_object() : value.as_object();
        EXPECT_TRUE(owner.at(part.key).is_null()) << part.key << " is left as null in the rest";
        owner[part.key] = *parse_own_json(part.text);
    }
    return value;
}

std::vector<std::string> cut_keys(const SplitAnswer& split) {
    std::vector<std::string> keys;
    for (const AnswerPart& part : split.parts) keys.push_back((part.owner ? *part.owner + "." : "") + part.key);
    return keys;
}

TEST(AnswerParts, CutsLargeListsOfTheAnswerAndOfItsObjectsAndPutsThemBackAsTheyWere) {
    struct Case {
        const char* answer;
        std::vector<std::string> cut;
    };
    const Case cases[] = {
        // The offline data's shape: lists in the answer and in its "du_lieu".
        {R"({"trang_thai":{"online":false},"du_lieu":{"khach":[{"ten":"L\u00e2n"},{"ten":"H\u00e0"}],"nhom":[1],)"
         R"("don":[{"dong":[[1,2],[3]]},{"ghi_chu":"a ] } \" ["}]},"don_tren_may":[1,2,3,4,5],"may":{"ma":"x"}})",
         {"du_lieu.khach", "du_lieu.don", "don_tren_may"}},
        // Spaces anywhere JSON allows them.
        {" { \"a\" : { \"b\" : [ 1 , 2 , 3 ] } , \"c\" : [ \"xxxxxxxx\" ] } ", {"a.b", "c"}},
        // Lists too deep, too short, or not lists stay where they are.
        {R"({"a":{"b":{"c":[1,2,3,4,5,6,7,8]}},"s":"[1,2,3,4,5,6]","n":[1],"o":{"p":{}}})", {}},
        // Escaped keys, "__proto__" and repeated keys are left to the page's reader.
        {R"({"k\u0068ach":[1,2,3,4,5,6],"__proto__":[1,2,3,4,5,6],"d":[1,2,3,4,5,6],"d":[6,5,4,3,2,1]})", {}},
        {R"({"o":{"x":[1,2,3,4,5,6]},"o":{"y":[1,2,3,4,5,6]},"p":{"x":[1,2,3,4],"x":[1,2,3,4,5,6]}})", {}},
        {R"({"o\u0031":{"x":[1,2,3,4,5,6]},"e":{}})", {}},
        // Not an object, or nothing to cut.
        {R"([[1,2,3,4,5,6,7,8]])", {}},
        {R"({})", {}},
        {R"("[1,2,3,4,5,6,7,8]")", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // With a limit of 8, [1] with its three characters stays and [1,2,3,4,5] with eleven is
        // cut.
        SplitAnswer split = split_large_lists(c.answer, 8);
        EXPECT_EQ(cut_keys(split), c.cut);
        if (split.parts.empty()) {
            // An empty rest means "use the original text", so whoever reads a split must look at
            // the parts first.
            EXPECT_TRUE(split.rest.empty()) << "nothing cut: the answer is read as it is";
            continue;
        }
        // Both sides go through the same reader and writer, so spaces and the way characters are
        // escaped make no difference.
        EXPECT_EQ(json_compact(reassembled(split)), json_compact(*parse_own_json(c.answer)));
    }
}

TEST(AnswerParts, TheRestIsWrittenInAsciiAndThePartsAsTheyAre) {
    const std::string answer = R"({"ten":"Lân 🌸","khach":["Đào","Hà"],"o":{"ghi_chu":"đ"}})";
    SplitAnswer split = split_large_lists(answer, 8);
    ASSERT_EQ(cut_keys(split), std::vector<std::string>{"khach"});
    // The flower lies beyond U+FFFF and so becomes a surrogate pair: U+1F338 less 0x10000 is
    // 0xF338, which splits into d83c and df38.
    EXPECT_EQ(split.rest, R"({"ten":"L\u00e2n \ud83c\udf38","khach":null,"o":{"ghi_chu":"\u0111"}})");
    EXPECT_EQ(split.parts[0].text, R"(["Đào","Hà"])");
    EXPECT_EQ(json_compact(reassembled(split)), answer);
}

TEST(AnswerParts, OnlyListsOfTheGivenSizeAreCut) {
    const std::string answer = R"({"short":[1,2],"long":[1,2,3,4,5,6,7,8,9]})";
    EXPECT_EQ(cut_keys(split_large_lists(answer, 9)), std::vector<std::string>{"long"});
    // [1,2] is five characters long with its brackets and is cut at a limit of 5: the brackets
    // count, and a list of exactly the limit is large enough.
    EXPECT_EQ(cut_keys(split_large_lists(answer, 5)), (std::vector<std::string>{"short", "long"}));
    EXPECT_TRUE(split_large_lists(answer).parts.empty()) << "the default is for lists of the offline data's size";
    EXPECT_EQ(split_large_lists(answer, 5).rest, R"({"short":null,"long":null})");
}

TEST(AnswerParts, TextThatIsNotWholeIsNotCut) {
    // In the second text the list itself is complete and only the object is not, so a good list
    // alone is no reason to cut.
    for (const char* answer : {R"({"a":[1,2,3,4,5,6,7,8)", R"({"a":[1,2,3,4,5,6,7,8],)", R"({"a" [1,2,3,4,5,6,7,8]})",
                               R"({"a":"[1,2,3,4,5,6,7,8]})"}) {
        EXPECT_TRUE(split_large_lists(answer, 8).parts.empty()) << answer;
    }
}

// Each run read as a list on its own and joined gives the list's elements in
// order, and no run but the last is shorter than asked.
TEST(AnswerParts, ListsAreCutIntoRunsOfWholeElements) {
    struct Case {
        const char* list;
        std::size_t size;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {R"([1,2,3,4,5])", 1, {"1", "2", "3", "4", "5"}},
        {R"([1,2,3,4,5])", 3, {"1,2", "3,4", "5"}},
        {R"([1,2,3,4,5])", 100, {"1,2,3,4,5"}},
        {R"([{"a":[1,2],"b":"],\"["},"x, y",[[]],null])", 4, {R"({"a":[1,2],"b":"],\"["})", R"("x, y")", "[[]]", "null"}},
        {" [ 1 , \"a\" ,\n{ } ] ", 1, {"1", "\"a\"", "{ }"}},
        {" [ 10 ,\t20 ] ", 4, {"10 ,\t20"}},
        {"[]", 1, {}},
        {" [ ] ", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::optional<std::vector<std::string_view>> runs = list_runs(c.list, c.size);
        ASSERT_TRUE(runs);
        EXPECT_EQ(std::vector<std::string>(runs->begin(), runs->end()), c.runs);
        json::array joined;
        for (std::string_view run : *runs) {
            json::value part = *parse_own_json("[" + std::string(run) + "]");
            for (json::value& v : part.as_array()) joined.push_back(std::move(v));
        }
        EXPECT_EQ(json_compact(json::value(std::move(joined))), json_compact(*parse_own_json(c.list)));
    }
}

TEST(AnswerParts, OnlyWholeListsAreCutIntoRuns) {
    for (const char* text : {"", "{}", "[1,2", "[1,2]x", "[1 2]", "[1,,2]", "[,]", "[1,]", R"(["a)", "1"}) {
        EXPECT_FALSE(list_runs(text, 1)) << text;
    }
}

}  // namespace
}  // namespace ondessa::linux_shell
