/*
 * Implements the JSON value type with a reader and a writer. Null, booleans and numbers are stored
 * directly in the handle. A string, array or object goes into a Node<T> that its constructor
 * allocates; copies share it through retain, and release frees it when the last handle goes, using
 * the handle's type to pick which Node to delete. parse runs a Parser over text that ends in a
 * zero byte. The Parser reads one value, rejects trailing text and records only the first error;
 * any failure makes the result null. Both dump and the reader format or read doubles through one
 * cached C locale, so the host locale never changes the text.
 */
#include "json11.hpp"

#include <locale.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace json11 {

// The reference count every string, array and object node starts with; the
// kind is the handle's, so a node carries no type of its own.
class JsonNode {
public:
    // Starts at 1 for the handle that constructs the node. A relaxed increment in retain is
    // enough, because a new owner is always copied from a live one.
    std::atomic<std::size_t> refs{1};
};

namespace {

// value is const, so a node shared by many handles never changes after construction; copying a
// handle without copying the node relies on this.
template <typename T>
class Node final : public JsonNode {
public:
    explicit Node(T&& v) : value(std::move(v)) {}
    const T value;
};

using StringNode = Node<std::string>;
using ArrayNode = Node<Json::array>;
using ObjectNode = Node<Json::object>;

// The build stops if the type, flag, padding and 8-byte payload ever take more than 16 bytes.
static_assert(sizeof(Json) == 16, "a handle is as small as a shared pointer");

// Examples: 3.9 gives 3, -3.9 gives -3, 1e10 gives INT_MAX. The range is checked in double before
// the cast, because casting an out-of-range double to int is undefined.
int saturate_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);  // truncates toward zero, now in range
}

// Numbers are read and written with '.' whatever locale the host has set.
// Null only when the C library cannot make one, which fails number reading.
locale_t c_locale() {
    // Created once by thread-safe static initialisation and never freed, so every later call
    // returns the same locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Accessors return a reference to this value when nothing matches, so the reference outlives the
// call.
const Json& static_null() {
    static const Json n;
    return n;
}

const std::string& empty_string() {
    static const std::string s;
    return s;
}

void dump_string(const std::string& value, std::string& out) {
    out += '"';
    const size_t n = value.size();
    for (size_t i = 0; i < n; i++) {
        const auto ch = static_cast<unsigned char>(value[i]);
        switch (ch) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (ch <= 0x1f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else if (ch == 0xe2 && i + 2 < n &&
                           static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(value[i + 2]) == 0xa8 ||
                            static_cast<unsigned char>(value[i + 2]) == 0xa9)) {
                    out += static_cast<unsigned char>(value[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
                    // Skips the two continuation bytes already written as part of the escape; the
                    // `i + 2 < n` test above ensures both exist.
                    i += 2;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

void dump_double(double v, std::string& out) {
    // Infinities are written as numbers too large for a double, which read
    // back as the same infinity; NaN has no such text and writes null.
    if (std::isnan(v)) {
        out += "null";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "1e999" : "-1e999";
        return;
    }
    char buf[32];
    const locale_t c = c_locale();
    // uselocale changes only the calling thread's locale, and it is put back right after
    // formatting. Without a C locale, the host's locale formats the number.
    const locale_t old = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    // Seventeen significant digits read back to the same double; for example, 0.1 writes as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    if (c) uselocale(old);
    out += buf;
}

// A code point in the form UTF-8 gives it, surrogates included; negative is
// nothing.
void append_code_point(long pt, std::string& out) {
    // -1 is the parser's marker for "no pending code point".
    if (pt < 0) return;
    if (pt < 0x80) {
        out += static_cast<char>(pt);
    } else if (pt < 0x800) {
        // Example: 0xe9 gives c3 a9.
        out += static_cast<char>((pt >> 6) | 0xc0);
        out += static_cast<char>((pt & 0x3f) | 0x80);
    } else if (pt < 0x10000) {
        // Example: 0x20ac gives e2 82 ac.
        out += static_cast<char>((pt >> 12) | 0xe0);
        out += static_cast<char>(((pt >> 6) & 0x3f) | 0x80);
        out += static_cast<char>((pt & 0x3f) | 0x80);
    } else {
        // Reached for pairs joined by parse_string, which go up to 0x10ffff.
        out += static_cast<char>((pt >> 18) | 0xf0);
        out += static_cast<char>(((pt >> 12) & 0x3f) | 0x80);
        out += static_cast<char>(((pt >> 6) & 0x3f) | 0x80);
        out += static_cast<char>((pt & 0x3f) | 0x80);
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// json11's standard reading, rule for rule: recursive descent whose depth is
// bounded by max_depth, so the stack stays small; bytes outside escapes are
// copied as they stand.
class Parser {
public:
    // [begin, end) must be followed by a zero byte, as a std::string's or a
    // C string's text is: number reading relies on it.
    Parser(const char* begin, const char* end, std::string& err)
        : p_(begin), end_(end), err_(err) {}

    Json parse_text() {
        Json result = parse_value(0);
        // Checked before the trailing-text test, so the first error stays the one reported.
        if (failed_) return Json();
        skip_space();
        if (p_ != end_) return fail("unexpected trailing text");
        return result;
    }

private:
    const char* p_;
    const char* const end_;
    std::string& err_;
    bool failed_ = false;

    // Keeps the first message, because callers unwinding after a failure call fail again. It
    // returns null so a caller can simply return the result.
    Json fail(const char* why) {
        if (!failed_) err_ = why;
        failed_ = true;
        return Json();
    }

    bool refuse(const char* why) {
        fail(why);
        return false;
    }

    // Only these four bytes are white space; a byte-order mark is not.
    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) p_++;
    }

    // The next byte after white space, consumed; 0 at the end of the text,
    // which no caller takes for a token.
    char next_token() {
        skip_space();
        if (p_ == end_) {
            fail("unexpected end of input");
            return 0;
        }
        return *p_++;
    }

    // A value has at most max_depth enclosing containers.
    Json parse_value(int depth) {
        // The top value is at depth 0 and each container adds one. A number inside 201 nested
        // arrays is at depth 201 and fails.
        if (depth > Json::max_depth) return fail("exceeded maximum nesting depth");
        const char ch = next_token();
        if (failed_) return Json();
        if (ch == '-' || is_digit(ch)) {
            // Puts back the sign or first digit so that parse_number reads the whole number.
            p_--;
            return parse_number();
        }
        switch (ch) {
            case 't':
                // The first letter is already consumed, so only the rest is compared.
                return literal("rue", Json(true));
            case 'f':
                return literal("alse", Json(false));
            case 'n':
                return literal("ull", Json());
            case '"': {
                std::string s;
                if (!parse_string(s)) return Json();
                return Json(std::move(s));
            }
            case '[':
                return parse_array(depth);
            case '{':
                return parse_object(depth);
            default:
                return fail("expected a value");
        }
    }

    Json literal(const char* rest, Json value) {
        // Only the letters are checked. "nullx" passes here and then fails as trailing text or as
        // a missing separator.
        for (; *rest; rest++, p_++) {
            if (p_ == end_ || *p_ != *rest) return fail("bad literal");
        }
        return value;
    }

    Json parse_array(int depth) {
        Json::array items;
        // On empty input, ch is 0 and failed_ is set, so the loop is skipped and null is returned.
        char ch = next_token();
        if (ch == ']') return Json(std::move(items));
        while (!failed_) {
            // Un-reads the token just consumed so parse_value sees it again. In "[1,]" the
            // put-back ']' fails as "expected a value".
            p_--;
            items.push_back(parse_value(depth + 1));
            if (failed_) break;
            ch = next_token();
            if (ch == ']') return Json(std::move(items));
            if (ch != ',') return fail("expected ',' in array");
            ch = next_token();
        }
        return Json();
    }

    Json parse_object(int depth) {
        Json::object members;
        char ch = next_token();
        if (ch == '}') return Json(std::move(members));
        while (!failed_) {
            // Keys must be strings; the quote was consumed by next_token.
            if (ch != '"') return fail("expected '\"' in object");
            std::string key;
            if (!parse_string(key)) break;
            if (next_token() != ':') return fail("expected ':' in object");
            // Repeated keys: the last one wins.
            members[std::move(key)] = parse_value(depth + 1);
            if (failed_) break;
            ch = next_token();
            if (ch == '}') return Json(std::move(members));
            if (ch != ',') return fail("expected ',' in object");
            ch = next_token();
        }
        return Json();
    }

    // After the opening quote. A \u code point is held back until the next
    // character shows whether it starts a surrogate pair; anything else is
    // written alone.
    bool parse_string(std::string& out) {
        long pending = -1;
        while (true) {
            const char* run = p_;
            // Copies a run of plain bytes in one go; bytes of 0x80 and up pass through.
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' &&
                   static_cast<unsigned char>(*p_) >= 0x20)
                p_++;
            if (p_ != run) {
                append_code_point(pending, out);
                pending = -1;
                out.append(run, p_);
            }
            if (p_ == end_) return refuse("unexpected end of input in string");
            const char ch = *p_++;
            if (ch == '"') {
                append_code_point(pending, out);
                return true;
            }
            if (ch != '\\') return refuse("unescaped control character in string");
            if (p_ == end_) return refuse("unexpected end of input in string");
            const char esc = *p_++;
            if (esc == 'u') {
                long pt = 0;
                for (int k = 0; k < 4; k++) {
                    const int d = p_ == end_ ? -1 : hex_digit(*p_);
                    if (d < 0) return refuse("bad \\u escape");
                    pt = pt * 16 + d;
                    p_++;
                }
                if (pending >= 0xd800 && pending <= 0xdbff && pt >= 0xdc00 && pt <= 0xdfff) {
                    append_code_point((((pending - 0xd800) << 10) | (pt - 0xdc00)) + 0x10000, out);
                    pending = -1;
                } else {
                    // A held code point that is not followed by a low surrogate is written alone
                    // as three bytes, and the new one is held in its place.
                    append_code_point(pending, out);
                    pending = pt;
                }
                continue;
            }
            append_code_point(pending, out);
            pending = -1;
            switch (esc) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case '"':
                case '\\':
                case '/':
                    out += esc;
                    break;
                default:
                    return refuse("invalid escape character");
            }
        }
    }

    // Up to nine characters of integer, sign included, make an int as atoi
    // would; every other number is the double strtod reads, so one too large
    // is an infinity.
    Json parse_number() {
        const char* start = p_;
        if (*p_ == '-') p_++;
        if (p_ != end_ && *p_ == '0') {
            p_++;
            if (p_ != end_ && is_digit(*p_)) return fail("leading 0s not permitted in numbers");
        } else if (p_ != end_ && is_digit(*p_)) {
            while (p_ != end_ && is_digit(*p_)) p_++;
        } else {
            return fail("invalid number");
        }
        const bool more = p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E');
        // digits10 for int is 9, so "-12345678" and "123456789" become ints without overflow,
        // while "1234567890" and "-123456789" go to strtod.
        if (!more && p_ - start <= std::numeric_limits<int>::digits10) {
            int v = 0;
            for (const char* q = *start == '-' ? start + 1 : start; q != p_; q++)
                v = v * 10 + (*q - '0');
            return Json(*start == '-' ? -v : v);
        }
        if (p_ != end_ && *p_ == '.') {
            p_++;
            if (p_ == end_ || !is_digit(*p_))
                return fail("at least one digit required in fractional part");
            while (p_ != end_ && is_digit(*p_)) p_++;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            p_++;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) p_++;
            if (p_ == end_ || !is_digit(*p_))
                return fail("at least one digit required in exponent");
            while (p_ != end_ && is_digit(*p_)) p_++;
        }
        const locale_t c = c_locale();
        if (!c) return fail("no C locale for reading numbers");
        // A zero byte follows the text's last one, so strtod stops at the
        // end of the number checked above.
        char* stop = nullptr;
        // strtod_l reads with '.' whatever the host locale is. It must stop exactly where the
        // checks above stopped, or the number is rejected.
        const double v = strtod_l(start, &stop, c);
        if (stop != p_) return fail("invalid number");
        return Json(v);
    }
};

}  // namespace

// The copying constructors copy once and hand the copy to the moving ones, which move it into a
// new node.
Json::Json(const std::string& value) : Json(std::string(value)) {}
Json::Json(std::string&& value) : m_type(STRING), m_integral(false) {
    m_v.node = new StringNode(std::move(value));
}
// A null pointer gives the empty string.
Json::Json(const char* value) : Json(std::string(value ? value : "")) {}
Json::Json(const array& values) : Json(array(values)) {}
Json::Json(array&& values) : m_type(ARRAY), m_integral(false) {
    m_v.node = new ArrayNode(std::move(values));
}
Json::Json(const object& values) : Json(object(values)) {}
Json::Json(object&& values) : m_type(OBJECT), m_integral(false) {
    m_v.node = new ObjectNode(std::move(values));
}

void Json::retain(JsonNode* node) noexcept { node->refs.fetch_add(1, std::memory_order_relaxed); }

// The type chooses the Node<T> to delete, because JsonNode has no virtual destructor and deleting
// through it would not destroy the value.
void Json::release(Type type, JsonNode* node) noexcept {
    // The last owner sees every other owner's use of the node before it goes.
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    switch (type) {
        case STRING:
            delete static_cast<StringNode*>(node);
            break;
        case ARRAY:
            delete static_cast<ArrayNode*>(node);
            break;
        case OBJECT:
            delete static_cast<ObjectNode*>(node);
            break;
        default:
            break;
    }
}

int Json::int_value() const {
    if (m_type != NUMBER) return 0;
    return m_integral ? m_v.integer : saturate_to_int(m_v.number);
}
double Json::number_value() const {
    if (m_type != NUMBER) return 0;
    // Every int converts to double exactly.
    return m_integral ? m_v.integer : m_v.number;
}
bool Json::bool_value() const { return m_type == BOOL && m_v.boolean; }
const std::string& Json::string_value() const {
    return m_type == STRING ? static_cast<const StringNode*>(m_v.node)->value : empty_string();
}
const Json::array& Json::array_items() const {
    static const array empty;
    return m_type == ARRAY ? static_cast<const ArrayNode*>(m_v.node)->value : empty;
}
const Json::object& Json::object_items() const {
    static const object empty;
    return m_type == OBJECT ? static_cast<const ObjectNode*>(m_v.node)->value : empty;
}

// An index past the end gives null; nothing throws.
const Json& Json::operator[](size_t i) const {
    if (m_type != ARRAY) return static_null();
    const array& items = static_cast<const ArrayNode*>(m_v.node)->value;
    return i < items.size() ? items[i] : static_null();
}

const Json& Json::operator[](const std::string& key) const {
    if (m_type != OBJECT) return static_null();
    const object& members = static_cast<const ObjectNode*>(m_v.node)->value;
    auto it = members.find(key);
    return it == members.end() ? static_null() : it->second;
}

void Json::dump(std::string& out) const {
    switch (m_type) {
        case NUL:
            out += "null";
            break;
        case BOOL:
            out += m_v.boolean ? "true" : "false";
            break;
        case NUMBER:
            if (m_integral) {
                char buf[16];
                // 16 bytes fit "-2147483648" and its terminating zero.
                std::snprintf(buf, sizeof buf, "%d", m_v.integer);
                out += buf;
            } else {
                dump_double(m_v.number, out);
            }
            break;
        case STRING:
            dump_string(string_value(), out);
            break;
        case ARRAY: {
            out += '[';
            bool first = true;
            for (const Json& item : array_items()) {
                if (!first) out += ", ";
                first = false;
                item.dump(out);
            }
            out += ']';
            break;
        }
        // Members come out in std::map order, sorted by key bytes, each written as "key": value
        // and separated by ", ".
        case OBJECT: {
            out += '{';
            bool first = true;
            for (const auto& kv : object_items()) {
                if (!first) out += ", ";
                first = false;
                dump_string(kv.first, out);
                out += ": ";
                kv.second.dump(out);
            }
            out += '}';
            break;
        }
    }
}

// err is cleared first, so an empty err means success. The text of a std::string is followed by a
// zero byte, as Parser requires. The strategy argument is not read.
Json Json::parse(const std::string& in, std::string& err, JsonParse) {
    err.clear();
    return Parser(in.data(), in.data() + in.size(), err).parse_text();
}

Json Json::parse(const char* in, std::string& err, JsonParse) {
    if (!in) {
        err = "null input";
        return Json();
    }
    err.clear();
    // strlen finds the end, and the terminating zero sits right after it.
    return Parser(in, in + std::strlen(in), err).parse_text();
}

}  // namespace json11
