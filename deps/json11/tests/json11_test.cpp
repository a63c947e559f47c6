#include "json11.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using json11::Json;

namespace {

struct ReadCase {
    const char* name;
    std::string text;
    bool parses;       // false: the result is the JSON null and err is set
    const char* key;   // member read from the root; nullptr reads the root
    int int_value;
    const char* string_value;
    bool bool_value;
};

std::string nested(int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, ParsesAndReads) {
    const ReadCase& c = GetParam();
    std::string err;
    Json root = Json::parse(c.text, err);
    if (!c.parses) {
        EXPECT_TRUE(root.is_null());
        EXPECT_FALSE(err.empty());
    } else {
        EXPECT_TRUE(err.empty()) << err;
    }
    const Json& v = c.key ? root[c.key] : root;
    EXPECT_EQ(v.int_value(), c.int_value);
    EXPECT_EQ(v.string_value(), c.string_value);
    EXPECT_EQ(v.bool_value(), c.bool_value);
}

const ReadCase kReadCases[] = {
    {"IntMember", R"({"mute": 1})", true, "mute", 1, "", false},
    {"NegativeInt", R"({"w": -640})", true, "w", -640, "", false},
    {"FractionTruncates", R"({"type": 2.9})", true, "type", 2, "", false},
    {"NegativeFractionTruncates", R"({"type": -2.9})", true, "type", -2, "", false},
    {"ExponentNumber", R"({"n": 1.5e2})", true, "n", 150, "", false},
    {"IntegerKeepsLow32Bits", R"({"uid": 4294967301})", true, "uid", 5, "", false},
    {"UnsignedMaxIsMinusOne", R"({"uid": 4294967295})", true, "uid", -1, "", false},
    {"Uint64Max", R"({"u": 18446744073709551615})", true, "u", -1, "", false},
    {"Int64Min", R"({"u": -9223372036854775808})", true, "u", 0, "", false},
    {"HugeFractionSaturates", R"({"n": 1e300})", true, "n", std::numeric_limits<int>::max(), "",
     false},
    {"HugeNegativeSaturates", R"({"n": -1e300})", true, "n", std::numeric_limits<int>::min(), "",
     false},
    {"BoolIsNotANumber", R"({"mute": true})", true, "mute", 0, "", true},
    {"StringIsNotANumber", R"({"mute": "1"})", true, "mute", 0, "1", false},
    {"MissingMember", R"({"a": 1})", true, "b", 0, "", false},
    {"NumberIsNotABool", R"({"enable": 1})", true, "enable", 1, "", false},
    {"FalseBool", R"({"enable": false})", true, "enable", 0, "", false},
    {"StringMember", R"({"id": "abc"})", true, "id", 0, "abc", false},
    {"EscapedString", R"({"id": "a\"b\\c\u00e9"})", true, "id", 0, "a\"b\\c\xc3\xa9", false},
    {"SurrogatePair", R"({"id": "\ud83d\ude00"})", true, "id", 0, "\xf0\x9f\x98\x80", false},
    {"LastRepeatedKeyWins", R"({"a": 1, "a": 2})", true, "a", 2, "", false},
    {"ArrayParentReadsMissing", R"([1, 2])", true, "a", 0, "", false},
    {"NumberRoot", "42", true, nullptr, 42, "", false},
    {"WhiteSpaceAround", " \t\r\n{\"a\": 3} \n", true, "a", 3, "", false},
    {"LiteralNull", "null", true, nullptr, 0, "", false},
    {"TrailingGarbage", R"({"a": 1} x)", false, "a", 0, "", false},
    {"TwoValues", R"({} {})", false, nullptr, 0, "", false},
    {"Empty", "", false, nullptr, 0, "", false},
    {"OnlySpace", "   ", false, nullptr, 0, "", false},
    {"LineComment", "{\"a\": 1} // c", false, "a", 0, "", false},
    {"BlockComment", "/* c */ {\"a\": 1}", false, "a", 0, "", false},
    {"SingleQuotes", "{'a': 1}", false, "a", 0, "", false},
    {"TrailingComma", R"({"a": 1,})", false, "a", 0, "", false},
    {"Truncated", R"({"a": )", false, "a", 0, "", false},
    {"InvalidUtf8", "{\"id\": \"\xff\xfe\"}", false, "id", 0, "", false},
    {"OverlongUtf8", "{\"id\": \"\xc0\xaf\"}", false, "id", 0, "", false},
    {"RawControlChar", "{\"id\": \"a\x01\"}", false, "id", 0, "", false},
    {"EmbeddedNul", std::string("{\"a\": 1}\0x", 10), false, "a", 0, "", false},
    {"Depth200Scalar", nested(200, "7"), true, nullptr, 0, "", false},
    {"Depth201Containers", nested(201, ""), true, nullptr, 0, "", false},
    {"Depth201Scalar", nested(201, "7"), false, nullptr, 0, "", false},
    {"VeryDeep", nested(100000, ""), false, nullptr, 0, "", false},
};

INSTANTIATE_TEST_SUITE_P(Json, ReadTable, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, NullPointerIsNotParsed) {
    std::string err;
    EXPECT_TRUE(Json::parse(static_cast<const char*>(nullptr), err).is_null());
    EXPECT_FALSE(err.empty());
}

TEST(JsonParse, CharPointerStopsAtFirstNul) {
    std::string err;
    const char text[] = "{\"type\": 3}\0garbage";
    EXPECT_EQ(Json::parse(text, err)["type"].int_value(), 3);
}

TEST(JsonParse, TypesAndNesting) {
    std::string err;
    Json j = Json::parse(R"({"a": [1, {"b": "c"}], "n": null, "t": true})", err);
    ASSERT_TRUE(j.is_object());
    EXPECT_TRUE(j["a"].is_array());
    EXPECT_EQ(j["a"][1]["b"].string_value(), "c");
    EXPECT_TRUE(j["a"][7].is_null());
    EXPECT_TRUE(j["n"].is_null());
    EXPECT_TRUE(j["t"].is_bool());
    EXPECT_TRUE(j["a"][0].is_number());
    EXPECT_EQ(j.object_items().size(), 3u);
}

Json parse_or_null(const std::string& text) {
    std::string err;
    return Json::parse(text, err);
}

struct DumpCase {
    const char* name;
    Json value;
    std::string text;
};

class DumpTable : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DumpTable, WritesJson11Form) { EXPECT_EQ(GetParam().value.dump(), GetParam().text); }

const DumpCase kDumpCases[] = {
    {"OnlineListEmpty", Json::object{{"extra", Json::array{}}, {"cmd", 13}},
     R"({"cmd": 13, "extra": []})"},
    {"OnlineList", Json::object{{"cmd", 13}, {"extra", Json::array{"abc", "d"}}},
     R"({"cmd": 13, "extra": ["abc", "d"]})"},
    {"Registered", Json::object{{"cmd", 11}, {"extra", "abc"}}, R"({"cmd": 11, "extra": "abc"})"},
    {"VolumeReport",
     Json::array{Json::object{{"vol", 12}, {"uid", "7"}}, Json::object{{"uid", "9"}, {"vol", 0}}},
     R"([{"uid": "7", "vol": 12}, {"uid": "9", "vol": 0}])"},
    {"EmptyArray", Json::array{}, "[]"},
    {"EmptyObject", Json::object{}, "{}"},
    {"Null", Json(), "null"},
    {"Literals", Json::array{true, false, nullptr}, "[true, false, null]"},
    {"IntMin", Json(std::numeric_limits<int>::min()), "-2147483648"},
    {"DoubleWhole", Json(12.0), "12"},
    {"DoubleFraction", Json(0.1), "0.10000000000000001"},
    {"DoubleNan", Json(std::nan("")), "null"},
    {"DoubleInf", Json(HUGE_VAL), "null"},
    {"KeysInByteOrder", Json::object{{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a", 4}},
     "{\"B\": 2, \"a\": 4, \"b\": 1, \"\xc3\xa9\": 3}"},
    {"Escapes", Json("q\"b\\s/\b\f\n\r\t"), R"("q\"b\\s/\b\f\n\r\t")"},
    {"ControlBytes", Json(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
    {"LineSeparators", Json("a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xe2\x80\xaa"),
     "\"a\\u2028b\\u2029c\xe2\x80\xaa\""},
    {"TruncatedSeparatorBytes", Json("\xe2\x80"), "\"\xe2\x80\""},
    {"InvalidUtf8Copied", Json("\xff"), "\"\xff\""},
    {"ParsedWideInteger", parse_or_null("[4294967301]"), "[4294967301]"},
};

INSTANTIATE_TEST_SUITE_P(Json, DumpTable, ::testing::ValuesIn(kDumpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDump, RoundTripsThroughParse) {
    const std::string text = R"({"a": [1, 2.5, "x\ny"], "b": {"c": null}})";
    std::string err;
    EXPECT_EQ(Json::parse(text, err).dump(), text);
}

}  // namespace
