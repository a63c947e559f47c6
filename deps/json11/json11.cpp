#include "json11.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <utility>

namespace json11 {

class JsonValue {
public:
    Json::Type type = Json::NUL;
    // Numbers: `integral` marks a value that dumps as "%d". `low32` is what
    // int_value answers, precomputed so that reading never has a corner case.
    bool integral = false;
    double number = 0;
    int low32 = 0;
    bool boolean = false;
    std::string text;
    Json::array items;
    Json::object members;
};

namespace {

int saturate_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);  // truncates toward zero, now in range
}

int low_32_bits(uint64_t v) {
    const auto low = static_cast<uint32_t>(v);
    int out;
    static_assert(sizeof(out) == sizeof(low));
    std::memcpy(&out, &low, sizeof(out));
    return out;
}

const std::shared_ptr<const JsonValue>& null_value() {
    static const auto v = std::make_shared<const JsonValue>();
    return v;
}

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
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (ch <= 0x1f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else if (ch == 0xe2 && i + 2 < n &&
                           static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(value[i + 2]) == 0xa8 ||
                            static_cast<unsigned char>(value[i + 2]) == 0xa9)) {
                    out += static_cast<unsigned char>(value[i + 2]) == 0xa8 ? "\\u2028"
                                                                            : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

}  // namespace

// Builds values through nlohmann's iterative SAX parser, so that deep input
// cannot exhaust the stack and the depth limit is ours to enforce.
class JsonBuilder {
public:
    using number_integer_t = int64_t;
    using number_unsigned_t = uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(Json()); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(int64_t v) {
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return add(Json(static_cast<int>(v)));
        return add(wide_integer(static_cast<double>(v), low_32_bits(static_cast<uint64_t>(v))));
    }
    bool number_unsigned(uint64_t v) {
        if (v <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
            return add(Json(static_cast<int>(v)));
        return add(wide_integer(static_cast<double>(v), low_32_bits(v)));
    }
    bool number_float(double v, const std::string&) { return add(Json(v)); }
    bool string(std::string& v) { return add(Json(std::move(v))); }
    bool binary(binary_t&) { return false; }

    bool start_object(size_t) { return open(true); }
    bool key(std::string& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(size_t) { return open(false); }
    bool end_array() { return close(); }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (err_.empty()) err_ = ex.what();
        return false;
    }

    Json result;
    std::string err_;

private:
    struct Frame {
        bool is_object;
        std::string key;
        Json::array items;
        Json::object members;
    };
    std::vector<Frame> stack_;

    static Json wide_integer(double number, int low32) {
        auto v = std::make_shared<JsonValue>();
        v->type = Json::NUMBER;
        v->number = number;
        v->low32 = low32;
        return Json(std::shared_ptr<const JsonValue>(std::move(v)));
    }

    bool too_deep() {
        if (stack_.size() > static_cast<size_t>(Json::max_depth)) {
            if (err_.empty()) err_ = "exceeded maximum nesting depth";
            return true;
        }
        return false;
    }

    bool add(Json v) {
        if (too_deep()) return false;
        if (stack_.empty()) {
            result = std::move(v);
        } else if (stack_.back().is_object) {
            // Repeated keys: the last one wins.
            stack_.back().members[std::move(stack_.back().key)] = std::move(v);
        } else {
            stack_.back().items.push_back(std::move(v));
        }
        return true;
    }

    bool open(bool is_object) {
        if (too_deep()) return false;
        stack_.push_back(Frame{is_object, {}, {}, {}});
        return true;
    }

    bool close() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        return add(f.is_object ? Json(std::move(f.members)) : Json(std::move(f.items)));
    }
};

namespace {

std::shared_ptr<const JsonValue> make_number(double v, bool integral) {
    auto p = std::make_shared<JsonValue>();
    p->type = Json::NUMBER;
    p->number = v;
    p->integral = integral;
    p->low32 = saturate_to_int(v);
    return p;
}

}  // namespace

Json::Json() noexcept : m_ptr(null_value()) {}
Json::Json(std::nullptr_t) noexcept : m_ptr(null_value()) {}
Json::Json(double value) : m_ptr(make_number(value, false)) {}
Json::Json(int value) : m_ptr(make_number(value, true)) {}
Json::Json(bool value) {
    auto p = std::make_shared<JsonValue>();
    p->type = BOOL;
    p->boolean = value;
    m_ptr = std::move(p);
}
Json::Json(const std::string& value) : Json(std::string(value)) {}
Json::Json(std::string&& value) {
    auto p = std::make_shared<JsonValue>();
    p->type = STRING;
    p->text = std::move(value);
    m_ptr = std::move(p);
}
Json::Json(const char* value) : Json(std::string(value ? value : "")) {}
Json::Json(const array& values) : Json(array(values)) {}
Json::Json(array&& values) {
    auto p = std::make_shared<JsonValue>();
    p->type = ARRAY;
    p->items = std::move(values);
    m_ptr = std::move(p);
}
Json::Json(const object& values) : Json(object(values)) {}
Json::Json(object&& values) {
    auto p = std::make_shared<JsonValue>();
    p->type = OBJECT;
    p->members = std::move(values);
    m_ptr = std::move(p);
}

Json::Type Json::type() const { return m_ptr->type; }
int Json::int_value() const { return m_ptr->type == NUMBER ? m_ptr->low32 : 0; }
double Json::number_value() const { return m_ptr->type == NUMBER ? m_ptr->number : 0; }
bool Json::bool_value() const { return m_ptr->type == BOOL && m_ptr->boolean; }
const std::string& Json::string_value() const {
    return m_ptr->type == STRING ? m_ptr->text : empty_string();
}
const Json::array& Json::array_items() const {
    static const array empty;
    return m_ptr->type == ARRAY ? m_ptr->items : empty;
}
const Json::object& Json::object_items() const {
    static const object empty;
    return m_ptr->type == OBJECT ? m_ptr->members : empty;
}

const Json& Json::operator[](size_t i) const {
    if (m_ptr->type != ARRAY || i >= m_ptr->items.size()) return static_null();
    return m_ptr->items[i];
}

const Json& Json::operator[](const std::string& key) const {
    if (m_ptr->type != OBJECT) return static_null();
    auto it = m_ptr->members.find(key);
    return it == m_ptr->members.end() ? static_null() : it->second;
}

void Json::dump(std::string& out) const {
    const JsonValue& v = *m_ptr;
    switch (v.type) {
        case NUL: out += "null"; break;
        case BOOL: out += v.boolean ? "true" : "false"; break;
        case NUMBER: {
            char buf[32];
            if (v.integral)
                std::snprintf(buf, sizeof buf, "%d", v.low32);
            else if (std::isfinite(v.number))
                std::snprintf(buf, sizeof buf, "%.17g", v.number);
            else
                std::snprintf(buf, sizeof buf, "null");
            out += buf;
            break;
        }
        case STRING: dump_string(v.text, out); break;
        case ARRAY: {
            out += '[';
            bool first = true;
            for (const Json& item : v.items) {
                if (!first) out += ", ";
                first = false;
                item.dump(out);
            }
            out += ']';
            break;
        }
        case OBJECT: {
            out += '{';
            bool first = true;
            for (const auto& kv : v.members) {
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

Json Json::parse(const std::string& in, std::string& err, JsonParse) {
    err.clear();
    // A zero byte is never valid JSON; nlohmann's lexer would take it as the
    // end of the input and accept what comes before.
    if (in.find('\0') != std::string::npos) {
        err = "unexpected zero byte";
        return Json();
    }
    JsonBuilder builder;
    const bool ok = nlohmann::json::sax_parse(in.begin(), in.end(), &builder,
                                              nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) {
        err = builder.err_.empty() ? "parse failed" : builder.err_;
        return Json();
    }
    return builder.result;
}

Json Json::parse(const char* in, std::string& err, JsonParse strategy) {
    if (!in) {
        err = "null input";
        return Json();
    }
    return parse(std::string(in), err, strategy);
}

}  // namespace json11
