/*
 * Tests a JSON library's reading, writing and value handling through the public `Json` interface.
 * Table-driven suites carry most of the checks. `ReadTable` parses each text and reads one member,
 * `DumpTable` compares `dump()` with an expected text, and `NumberTable` checks a number's value,
 * sign and written form. A seeded generator builds random value trees, and each one must survive
 * `dump()` then `parse()` unchanged under `json11_test::same`. Separate tests cover locale
 * independence, copies that outlive their source, self-assignment, moved-from values and a tree
 * shared across threads.
 */
#include "json11.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "same_value.h"

using json11::Json;

namespace {

// One parse case: the text, whether it must parse, and what `int_value`, `string_value` and
// `bool_value` must return on the value read. A text that fails reads as null, so its expected
// readings are always 0, "" and false.
struct ReadCase {
    const char* name;
    std::string text;
    bool parses;      // false: the result is the JSON null and err is set
    const char* key;  // member read from the root; nullptr reads the root
    int int_value;
    std::string string_value;
    bool bool_value;
};

// Saturation bounds: `int_value` clamps numbers outside int to these. For example, 4294967301
// reads as `kIntMax` and -2147483649 as `kIntMin`.
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// Lets gtest print a case by its name alone, so the 100000-character texts below never appear in
// failure messages.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Concatenates n copies of s; n of zero or less gives the empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// Wraps inner in depth arrays; for example, `nested(2, "7")` is "[[7]]".
std::string nested(int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, ParsesAndReads) {
    const ReadCase& c = GetParam();
    std::string err;
    Json root = Json::parse(c.text, err);
    // A text that does not parse must give the null value and a non-empty error; one that parses
    // must leave err empty.
    if (!c.parses) {
        EXPECT_TRUE(root.is_null());
        EXPECT_FALSE(err.empty());
    } else {
        EXPECT_TRUE(err.empty()) << err;
    }
    // Reading a key from a value that is not an object (an array, or the null from a failed parse)
    // gives null, whose readings are all 0, "" or false.
    const Json& v = c.key ? root[c.key] : root;
    EXPECT_EQ(v.int_value(), c.int_value);
    EXPECT_EQ(v.string_value(), c.string_value);
    EXPECT_EQ(v.bool_value(), c.bool_value);
}

// What the table pins down: fractions truncate toward zero (2.9 gives 2, -2.9 gives -2).
// Out-of-range and infinite numbers saturate at the int bounds. Only the four JSON whitespace
// bytes are skipped. Lone or misordered surrogate escapes are kept as three-byte sequences rather
// than rejected. Raw bytes in strings are copied unchecked. For depth, 200 arrays around a scalar
// and 201 empty arrays both parse, but 201 arrays around a scalar fail. The 100000-deep texts must
// fail without exhausting the stack.
const ReadCase kReadCases[] = {
    {"IntMember", R"({"mute": 1})", true, "mute", 1, "", false},
    {"NegativeInt", R"({"w": -640})", true, "w", -640, "", false},
    {"FractionTruncates", R"({"type": 2.9})", true, "type", 2, "", false},
    {"NegativeFractionTruncates", R"({"type": -2.9})", true, "type", -2, "", false},
    {"ExponentNumber", R"({"n": 1.5e2})", true, "n", 150, "", false},
    {"WideIntegerSaturates", R"({"uid": 4294967301})", true, "uid", kIntMax, "", false},
    {"WideFractionSaturates", R"({"uid": 4294967301.0})", true, "uid", kIntMax, "", false},
    {"UnsignedMaxSaturates", R"({"uid": 4294967295})", true, "uid", kIntMax, "", false},
    {"Uint64Max", R"({"u": 18446744073709551615})", true, "u", kIntMax, "", false},
    {"Int64Min", R"({"u": -9223372036854775808})", true, "u", kIntMin, "", false},
    {"BelowIntMinSaturates", R"({"u": -2147483649})", true, "u", kIntMin, "", false},
    {"IntMax", R"({"u": 2147483647})", true, "u", kIntMax, "", false},
    {"IntMin", R"({"u": -2147483648})", true, "u", kIntMin, "", false},
    {"NineCharacterNegative", R"({"u": -99999999})", true, "u", -99999999, "", false},
    {"ExponentFormOfWideInteger", R"({"u": 4.294967301e9})", true, "u", kIntMax, "", false},
    {"TooLargeIsInfinity", R"({"n": 1e400})", true, "n", kIntMax, "", false},
    {"TooLargeNegativeIsInfinity", R"({"n": -1e400})", true, "n", kIntMin, "", false},
    {"LongMantissaTooLarge", "[" + std::string(400, '9') + "]", true, nullptr, 0, "", false},
    {"TooSmallIsZero", R"({"n": -1e-400})", true, "n", 0, "", false},
    {"UpperCaseExponent", R"({"n": 2E+2})", true, "n", 200, "", false},
    {"NegativeZero", R"({"n": -0})", true, "n", 0, "", false},
    {"LeadingZero", R"({"n": 01})", false, "n", 0, "", false},
    {"LeadingPlus", R"({"n": +1})", false, "n", 0, "", false},
    {"BareMinus", R"({"n": -})", false, "n", 0, "", false},
    {"NoFractionDigits", R"({"n": 1.})", false, "n", 0, "", false},
    {"NoIntegerDigits", R"({"n": .5})", false, "n", 0, "", false},
    {"NoExponentDigits", R"({"n": 1e+})", false, "n", 0, "", false},
    {"HexNumber", R"({"n": 0x10})", false, "n", 0, "", false},
    {"InfinityWord", R"({"n": Infinity})", false, "n", 0, "", false},
    {"HugeFractionSaturates", R"({"n": 1e300})", true, "n", kIntMax, "", false},
    {"HugeNegativeSaturates", R"({"n": -1e300})", true, "n", kIntMin, "", false},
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
    {"WhiteSpaceBetweenTokens", "{ \"a\"\t:\r\n[ 3 , 4 ] }", true, "a", 0, "", false},
    {"ByteOrderMark", "\xef\xbb\xbf{\"a\": 3}", false, "a", 0, "", false},
    {"FormFeedIsNotSpace", "\f{\"a\": 3}", false, "a", 0, "", false},
    {"VerticalTabIsNotSpace", "{\"a\": 3}\v", false, "a", 0, "", false},
    {"NoBreakSpaceIsNotSpace", "{\"a\":\xc2\xa0 3}", false, "a", 0, "", false},
    {"LiteralNull", "null", true, nullptr, 0, "", false},
    {"LiteralTrueRoot", "true", true, nullptr, 0, "", true},
    {"TruncatedLiteral", "[tru]", false, nullptr, 0, "", false},
    {"CapitalisedLiteral", "[True]", false, nullptr, 0, "", false},
    {"TrailingGarbage", R"({"a": 1} x)", false, "a", 0, "", false},
    {"TwoValues", R"({} {})", false, nullptr, 0, "", false},
    {"Empty", "", false, nullptr, 0, "", false},
    {"OnlySpace", "   ", false, nullptr, 0, "", false},
    {"LineComment", "{\"a\": 1} // c", false, "a", 0, "", false},
    {"BlockComment", "/* c */ {\"a\": 1}", false, "a", 0, "", false},
    {"SingleQuotes", "{'a': 1}", false, "a", 0, "", false},
    {"TrailingComma", R"({"a": 1,})", false, "a", 0, "", false},
    {"Truncated", R"({"a": )", false, "a", 0, "", false},
    {"InvalidUtf8Copied", "{\"id\": \"caf\xe9\xff\xfe\"}", true, "id", 0, "caf\xe9\xff\xfe", false},
    {"OverlongUtf8Copied", "{\"id\": \"\xc0\xaf\"}", true, "id", 0, "\xc0\xaf", false},
    {"RawHighBytesInKey", "{\"\xed\xa0\x80\x7f\": \"v\"}", true, "\xed\xa0\x80\x7f", 0, "v", false},
    {"LoneHighSurrogate", R"({"id": "\ud800"})", true, "id", 0, "\xed\xa0\x80", false},
    {"LoneLowSurrogate", R"({"id": "\uDC00"})", true, "id", 0, "\xed\xb0\x80", false},
    {"HighSurrogateThenText", R"({"id": "\ud800x"})", true, "id", 0, "\xed\xa0\x80x", false},
    {"HighSurrogateThenEscape", R"({"id": "\ud800\u0041\n"})", true, "id", 0,
     "\xed\xa0\x80"
     "A\n",
     false},
    {"HighSurrogateThenPair", R"({"id": "\ud800\ud83d\ude00"})", true, "id", 0,
     "\xed\xa0\x80\xf0\x9f\x98\x80", false},
    {"LowThenHighSurrogate", R"({"id": "\ude00\ud83d"})", true, "id", 0, "\xed\xb8\x80\xed\xa0\xbd",
     false},
    {"SurrogatePairSplitByText", R"({"id": "\ud83dx\ude00"})", true, "id", 0,
     "\xed\xa0\xbdx\xed\xb8\x80", false},
    {"LargestPair", R"({"id": "\udbff\udfff"})", true, "id", 0, "\xf4\x8f\xbf\xbf", false},
    {"EscapeLengths", R"({"id": "\u007f\u0080\u07FF\u0800\uffff"})", true, "id", 0,
     "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", false},
    {"EscapedNul", R"({"id": "a\u0000b"})", true, "id", 0, std::string("a\0b", 3), false},
    {"ShortUnicodeEscape", R"({"id": "\u12"})", false, "id", 0, "", false},
    {"NonHexUnicodeEscape", R"({"id": "\u12g4"})", false, "id", 0, "", false},
    {"UnknownEscape", R"({"id": "\x41"})", false, "id", 0, "", false},
    {"UnterminatedString", R"({"id": "abc)", false, "id", 0, "", false},
    {"RawControlChar", "{\"id\": \"a\x01\"}", false, "id", 0, "", false},
    {"EmbeddedNul", std::string("{\"a\": 1}\0x", 10), false, "a", 0, "", false},
    {"Depth200Scalar", nested(200, "7"), true, nullptr, 0, "", false},
    {"Depth201Containers", nested(201, ""), true, nullptr, 0, "", false},
    {"Depth201Scalar", nested(201, "7"), false, nullptr, 0, "", false},
    {"VeryDeep", nested(100000, ""), false, nullptr, 0, "", false},
    {"VeryDeepObjects", repeat("{\"a\":", 100000) + "1" + std::string(100000, '}'), false, nullptr,
     0, "", false},
    {"VeryDeepUnclosed", std::string(100000, '['), false, nullptr, 0, "", false},
};

// gtest test names come from each case's name, so names must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Json, ReadTable, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The `const char*` overload given null must not crash; it returns null and sets err.
TEST(JsonParse, NullPointerIsNotParsed) {
    std::string err;
    EXPECT_TRUE(Json::parse(static_cast<const char*>(nullptr), err).is_null());
    EXPECT_FALSE(err.empty());
}

// The `char` pointer overload reads only up to the first NUL, so "garbage" is never seen. A
// `std::string` holding the same NUL fails instead (`EmbeddedNul` above).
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
    // An index past the end of an array reads as null, here index 7 of a two-element array.
    EXPECT_TRUE(j["a"][7].is_null());
    EXPECT_TRUE(j["n"].is_null());
    EXPECT_TRUE(j["t"].is_bool());
    EXPECT_TRUE(j["a"][0].is_number());
    EXPECT_EQ(j.object_items().size(), 3u);
}

// Discards the error, so a text that fails becomes the null value; usable inside the static case
// table below.
Json parse_or_null(const std::string& text) {
    std::string err;
    return Json::parse(text, err);
}

struct DumpCase {
    const char* name;
    Json value;
    std::string text;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class DumpTable : public ::testing::TestWithParam<DumpCase> {};

// Output form checked: ": " and ", " separators, object keys in byte order, doubles with up to 17
// significant digits, and NaN as null.
TEST_P(DumpTable, WritesJson11Form) { EXPECT_EQ(GetParam().value.dump(), GetParam().text); }

// In `KeysInByteOrder` the uppercase key sorts first and the two-byte key last, since its first
// byte is above every ASCII byte. In `LineSeparators` only U+2028 and U+2029 are escaped, while
// the following code point and 0x7f are copied raw. `ParsedWideInteger` shows that a whole double
// above int range is written as its digits, not in exponent form.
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
    {"DoubleInf", Json(HUGE_VAL), "1e999"},
    {"DoubleMinusInf", Json(-HUGE_VAL), "-1e999"},
    {"DoubleNegativeZero", Json(-0.0), "-0"},
    {"DoubleSmallestDenormal", Json(std::numeric_limits<double>::denorm_min()),
     "4.9406564584124654e-324"},
    {"KeysInByteOrder", Json::object{{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a", 4}},
     "{\"B\": 2, \"a\": 4, \"b\": 1, \"\xc3\xa9\": 3}"},
    {"Escapes", Json("q\"b\\s/\b\f\n\r\t"), R"("q\"b\\s/\b\f\n\r\t")"},
    {"ControlBytes", Json(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
    {"LineSeparators",
     Json("a\xe2\x80\xa8"
          "b\xe2\x80\xa9"
          "c\xe2\x80\xaa"),
     "\"a\\u2028b\\u2029c\xe2\x80\xaa\""},
    {"TruncatedSeparatorBytes", Json("\xe2\x80"), "\"\xe2\x80\""},
    {"InvalidUtf8Copied", Json("\xff"), "\"\xff\""},
    {"ParsedWideInteger", parse_or_null("[4294967301]"), "[4294967301]"},
};

INSTANTIATE_TEST_SUITE_P(Json, DumpTable, ::testing::ValuesIn(kDumpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text is already in written form (sorted keys, the same separators), so `parse` then `dump`
// must reproduce it byte for byte.
TEST(JsonDump, RoundTripsThroughParse) {
    const std::string text = R"({"a": [1, 2.5, "x\ny"], "b": {"c": null}})";
    std::string err;
    EXPECT_EQ(Json::parse(text, err).dump(), text);
}

// Each case gives the expected double and the exact text `dump()` must produce for it.
struct NumberCase {
    const char* text;
    double number;
    const char* dump;  // of the value read
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class NumberTable : public ::testing::TestWithParam<NumberCase> {};

// Up to nine characters of integer read as an int and dump as one; every
// other number is a double, correctly rounded, infinite when too large.
TEST_P(NumberTable, ReadsTheDoubleAndDumpsIt) {
    const NumberCase& c = GetParam();
    std::string err;
    const Json v = Json::parse(c.text, err);
    ASSERT_TRUE(v.is_number()) << err;
    // `EXPECT_EQ` treats 0.0 and -0.0 as equal, so the next line checks the sign separately.
    EXPECT_EQ(v.number_value(), c.number);
    EXPECT_EQ(std::signbit(v.number_value()), std::signbit(c.number));
    EXPECT_EQ(v.dump(), c.dump);
}

const double kInf = std::numeric_limits<double>::infinity();

// "-0" is a short integer, read as int 0 and so positive, while "-0.0" reads as the double -0.
// "9007199254740993" is 2^53 + 1, which no double holds; it rounds to the even neighbour
// 9007199254740992. The largest finite double is written with "e+308", but infinity is written as
// 1e999.
INSTANTIATE_TEST_SUITE_P(
    Json, NumberTable,
    ::testing::Values(
        NumberCase{"1e400", kInf, "1e999"}, NumberCase{"-1e400", -kInf, "-1e999"},
        NumberCase{"1.7976931348623157e308", 1.7976931348623157e308, "1.7976931348623157e+308"},
        NumberCase{"1.7976931348623159e308", kInf, "1e999"}, NumberCase{"1e-400", 0.0, "0"},
        NumberCase{"-1e-400", -0.0, "-0"},
        NumberCase{"4.9406564584124654e-324", 4.9406564584124654e-324, "4.9406564584124654e-324"},
        NumberCase{"-0", 0.0, "0"}, NumberCase{"-0.0", -0.0, "-0"},
        NumberCase{"123456789", 123456789, "123456789"},
        NumberCase{"-12345678", -12345678, "-12345678"},
        NumberCase{"1234567890", 1234567890, "1234567890"},
        NumberCase{"-2147483648", -2147483648.0, "-2147483648"},
        NumberCase{"9007199254740993", 9007199254740992.0, "9007199254740992"},
        NumberCase{"0.1", 0.1, "0.10000000000000001"}, NumberCase{"1E2", 100, "100"},
        NumberCase{"25e-1", 2.5, "2.5"}));

// splitmix64: the same documents on every run and platform.
class Gen {
public:
    // The seed is the starting state; seed 10 below always yields the same sequence.
    explicit Gen(uint64_t seed) : s_(seed) {}
    // Each call advances the state by a fixed odd step, then mixes the result with two
    // xor-shift-multiply rounds.
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // Returns a value in [0, n); n must not be zero, since it is the modulus.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

private:
    uint64_t s_;
};

// Any byte, weighted toward the ones the writer escapes or copies raw.
std::string random_text(Gen& g) {
    static const char* const pieces[] = {"\"",
                                         "\\",
                                         "/",
                                         "\x7f",
                                         "\xe2\x80\xa8",
                                         "\xe2\x80\xa9",
                                         "\xe2\x80",
                                         "\xed\xa0\x80",
                                         "\xc3\xa9",
                                         "\xf0\x9f\x98\x80",
                                         "\xef\xbb\xbf",
                                         "\\u0041",
                                         "a",
                                         " "};
    std::string s;
    // Each text has 0 to 11 steps, and a piece step can add several bytes.
    const uint32_t n = g.below(12);
    for (uint32_t i = 0; i < n; i++) {
        // Half the steps append one arbitrary byte, NUL included, which `std::string` holds and
        // the writer must escape.
        if (g.below(2))
            s += static_cast<char>(g.below(256));
        else
            s += pieces[g.below(sizeof pieces / sizeof *pieces)];
    }
    return s;
}

double random_double(Gen& g) {
    static const double specials[] = {0.0,
                                      -0.0,
                                      kInf,
                                      -kInf,
                                      std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::max(),
                                      -std::numeric_limits<double>::max(),
                                      0.1,
                                      2147483648.0,
                                      -2147483649.5,
                                      9007199254740993.0};
    // Three equally likely sources: listed edge values, scaled integers, and raw bit patterns.
    switch (g.below(3)) {
        case 0:
            return specials[g.below(sizeof specials / sizeof *specials)];
        case 1:
            // Shifting right by 0 to 63 bits spreads magnitudes from the full 64-bit range down to
            // 0 or 1. The cast to int64 can make the value negative, and dividing by 8 adds
            // fractions; for example, a shift of 61 leaves 0 to 7, giving 0 to 0.875.
            return static_cast<double>(static_cast<int64_t>(g.next() >> g.below(64))) / 8;
        default: {
            // Any bit pattern but NaN, which has no text that reads back.
            double d;
            // The loop redraws only while the bits form a NaN; infinities and denormals are kept.
            do {
                const uint64_t bits = g.next();
                std::memcpy(&d, &bits, sizeof d);
            } while (std::isnan(d));
            return d;
        }
    }
}

Json random_value(Gen& g, int depth) {
    // From depth 4 on, only the five scalar kinds can be drawn, so containers nest at most four
    // deep and the recursion ends.
    switch (g.below(depth >= 4 ? 5 : 7)) {
        case 0:
            return Json();
        case 1:
            return Json(g.below(2) == 1);
        case 2:
            // The top 32 bits minus 2^31 covers the whole int range, from `kIntMin` to `kIntMax`.
            return Json(static_cast<int>(static_cast<int64_t>(g.next() >> 32) - (1ll << 31)));
        case 3:
            return Json(random_double(g));
        case 4:
            return Json(random_text(g));
        case 5: {
            Json::array items;
            // Draws 0 to 4 elements, each one level deeper.
            for (uint32_t n = g.below(5); n > 0; n--) items.push_back(random_value(g, depth + 1));
            return Json(std::move(items));
        }
        default: {
            Json::object members;
            // Equal random keys overwrite each other, so an object can end up with fewer members
            // than draws.
            for (uint32_t n = g.below(5); n > 0; n--)
                members[random_text(g)] = random_value(g, depth + 1);
            return Json(std::move(members));
        }
    }
}

TEST(JsonDump, GeneratedValuesReadBackEqual) {
    Gen g(10);
    int failures = 0;
    // The fixed seed makes failures reproducible. The loop stops after five failures so one fault
    // does not flood the output.
    for (int i = 0; i < 2000 && failures < 5; i++) {
        const Json v = random_value(g, 0);
        const std::string text = v.dump();
        std::string err;
        const Json back = Json::parse(text, err);
        // `same` compares int_value as well as number_value, so a double near the int bounds must
        // read back with the same saturated int.
        if (!err.empty() || !json11_test::same(v, back)) {
            ADD_FAILURE() << "document " << i << ": " << ::testing::PrintToString(text) << ": "
                          << err;
            failures++;
        }
    }
}

TEST(JsonDump, NanWritesNull) {
    std::string err;
    // NaN is written as null and reads back as null, not as a number; this is why `random_double`
    // never yields NaN.
    const std::string text = Json(Json::array{std::nan("")}).dump();
    EXPECT_EQ(text, "[null]");
    EXPECT_TRUE(Json::parse(text, err)[0].is_null());
}

// The host may set a locale whose decimal point is a comma; numbers must
// still be written and read with '.'.
TEST(JsonNumbers, SameUnderADecimalCommaLocale) {
    // Copied into a `std::string` because a later `setlocale` call may overwrite the text the
    // returned pointer points to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    bool comma = false;
    // Tries common names for locales with a decimal comma; the first one installed whose decimal
    // point really is ',' is used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',') {
            comma = true;
            break;
        }
    }
    if (!comma) {
        // The saved locale is restored before skipping, so later tests run unchanged.
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    std::string err;
    // Both the parse and the dump run while the comma locale is active.
    const Json v = Json::parse("[2.5, 1e-1]", err);
    const std::string text = Json(Json::array{0.25, 1e300}).dump();
    // Restored before any check, so even a failing expectation leaves the original locale for the
    // tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(v[0].number_value(), 2.5);
    EXPECT_EQ(v[1].number_value(), 0.1);
    EXPECT_EQ(text, "[0.25, 1.0000000000000001e+300]");
}

// Values share their strings, arrays and objects; a copy must keep what it
// shares alive after its source has gone, and assignment across kinds must
// let go of the old one (ASan sees a use after free or a leak).
TEST(JsonValues, CopiesOutliveTheirSourceAcrossKinds) {
    std::string err;
    // The long string member forces a heap allocation, so freeing it too early shows up under
    // ASan.
    const std::string text = R"({"a": [1, "x", {"b": 2.5}], "s": "long enough to leave SSO"})";
    Json copy;
    Json::array items;
    {
        const Json source = Json::parse(text, err);
        copy = source;
        items = source["a"].array_items();
    }
    EXPECT_EQ(copy.dump(), text);
    EXPECT_EQ(items[2]["b"].number_value(), 2.5);

    // Seven kinds give 49 from/to pairs. Each pair is tried with a copy assignment and with a move
    // assignment from a temporary.
    const Json kinds[] = {Json(),
                          Json(true),
                          Json(7),
                          Json(0.5),
                          Json("a string"),
                          Json(Json::array{1, "x"}),
                          Json(Json::object{{"k", "v"}})};
    for (const Json& from : kinds) {
        for (const Json& to : kinds) {
            Json a = from;
            a = to;
            EXPECT_TRUE(json11_test::same(a, to)) << from.dump() << " <- " << to.dump();
            Json b = from;
            b = Json(to);
            EXPECT_TRUE(json11_test::same(b, to)) << from.dump() << " <- " << to.dump();
        }
    }
}

TEST(JsonValues, SelfAssignmentKeepsTheValueAndMovedFromIsNull) {
    Json v = Json::array{"a", Json::object{{"k", 1}}};
    const std::string text = v.dump();
    // Going through a reference makes both assignments below self-assignments, the first by copy
    // and the second by move.
    Json& alias = v;
    v = alias;
    EXPECT_EQ(v.dump(), text);
    v = std::move(alias);
    EXPECT_EQ(v.dump(), text);

    Json moved = std::move(v);
    EXPECT_EQ(moved.dump(), text);
    EXPECT_TRUE(v.is_null());  // a defined state, read on purpose
    // Indexing a null value by position gives null rather than failing.
    EXPECT_TRUE(v[0].is_null());
}

// Threads that copy and drop values sharing one tree count its owners
// together; TSan sees a count that is not kept atomically.
TEST(JsonValues, SharedTreeCopiedAndDroppedOnManyThreads) {
    std::string err;
    std::string text = "[";
    for (int i = 0; i < 64; i++) {
        if (i) text += ", ";
        // 64 objects with distinct ids; each thread looks one up per round by `round % 64`.
        text += R"({"id": "peer-name-)" + std::to_string(i) + "\"}";
    }
    text += "]";
    Json tree = Json::parse(text, err);
    ASSERT_TRUE(err.empty()) << err;
    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread, so the counters themselves are
    // never shared.
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&tree, &found, t] {
            for (int round = 0; round < 200; round++) {
                Json copy = tree;
                // `member` takes its own reference to the string. Clearing `copy` on the next line
                // must not free what `member` still reads.
                Json member = copy[static_cast<size_t>(round % 64)]["id"];
                copy = Json();
                if (member.string_value() == "peer-name-" + std::to_string(round % 64)) found[t]++;
            }
        });
    }
    // All threads are joined before `found` is read and before the last owner, `tree`, is dropped.
    for (std::thread& th : threads) th.join();
    tree = Json();
    // Every thread must have found the expected id in all 200 rounds.
    for (int n : found) EXPECT_EQ(n, 200);
}

}  // namespace
