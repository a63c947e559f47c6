// A small JSON value type with json11's interface. The reader takes every
// text as json11's standard mode does, since peers speak json11; the writer
// reproduces json11's dump form byte for byte, since peers compare the hub's
// notices and castvane's volume reports as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace json11 {

// Only standard JSON is accepted; comments are a syntax error.
enum JsonParse { STANDARD };

class JsonNode;

class Json final {
public:
    enum Type { NUL, NUMBER, BOOL, STRING, ARRAY, OBJECT };

    typedef std::vector<Json> array;
    typedef std::map<std::string, Json> object;

    constexpr Json() noexcept : m_type(NUL), m_integral(false), m_v{} {}
    constexpr Json(std::nullptr_t) noexcept : Json() {}
    Json(double value) noexcept : m_type(NUMBER), m_integral(false) { m_v.number = value; }
    Json(int value) noexcept : m_type(NUMBER), m_integral(true) { m_v.integer = value; }
    Json(bool value) noexcept : m_type(BOOL), m_integral(false) { m_v.boolean = value; }
    Json(const std::string& value);
    Json(std::string&& value);
    Json(const char* value);
    Json(const array& values);
    Json(array&& values);
    Json(const object& values);
    Json(object&& values);

    // Pointers would otherwise silently convert to bool.
    Json(void*) = delete;

    // A copy shares the string, array or object of its source; a moved-from
    // value is the JSON null.
    Json(const Json& other) noexcept
        : m_type(other.m_type), m_integral(other.m_integral), m_v(other.m_v) {
        if (holds_node()) retain(m_v.node);
    }
    Json(Json&& other) noexcept
        : m_type(other.m_type), m_integral(other.m_integral), m_v(other.m_v) {
        other.m_type = NUL;
    }
    Json& operator=(const Json& other) noexcept {
        Json copy(other);
        swap(copy);
        return *this;
    }
    Json& operator=(Json&& other) noexcept {
        Json moved(static_cast<Json&&>(other));
        swap(moved);
        return *this;
    }
    ~Json() {
        if (holds_node()) release(m_type, m_v.node);
    }

    Type type() const { return m_type; }

    bool is_null() const { return type() == NUL; }
    bool is_number() const { return type() == NUMBER; }
    bool is_bool() const { return type() == BOOL; }
    bool is_string() const { return type() == STRING; }
    bool is_array() const { return type() == ARRAY; }
    bool is_object() const { return type() == OBJECT; }

    // The integer part of a number, cut toward zero and saturated to the int
    // range (NaN gives 0); 0 for any other type.
    int int_value() const;
    double number_value() const;
    bool bool_value() const;
    const std::string& string_value() const;
    const array& array_items() const;
    const object& object_items() const;

    // Member or element lookup; the JSON null when absent or not a container.
    const Json& operator[](size_t i) const;
    const Json& operator[](const std::string& key) const;

    // Every value reads back equal, but NaN, which writes null; an infinity
    // writes 1e999 or -1e999.
    void dump(std::string& out) const;
    std::string dump() const {
        std::string out;
        dump(out);
        return out;
    }

    // Standard JSON only: a text that does not parse, a null pointer or a
    // value inside more than max_depth containers gives the JSON null and
    // sets err. White space is space, tab, CR and LF; bytes of 0x80 and up
    // are copied as they stand; a \u escape is written in its UTF-8 form,
    // an unpaired surrogate too; a number too large for a double is an
    // infinity.
    static Json parse(const std::string& in, std::string& err,
                      JsonParse strategy = JsonParse::STANDARD);
    static Json parse(const char* in, std::string& err, JsonParse strategy = JsonParse::STANDARD);

    static constexpr int max_depth = 200;

private:
    // Numbers and booleans live in the handle; a string, array or object in
    // a shared node of its own kind, so a value holds only what its kind
    // needs and a handle is 16 bytes.
    union Payload {
        double number;
        int integer;
        bool boolean;
        JsonNode* node;
    };

    Type m_type;
    // A number made from an int, which dumps as "%d".
    bool m_integral;
    Payload m_v;

    // STRING, ARRAY and OBJECT are the last kinds of Type.
    bool holds_node() const { return m_type >= STRING; }
    void swap(Json& other) noexcept {
        const Type type = m_type;
        const bool integral = m_integral;
        const Payload v = m_v;
        m_type = other.m_type;
        m_integral = other.m_integral;
        m_v = other.m_v;
        other.m_type = type;
        other.m_integral = integral;
        other.m_v = v;
    }
    static void retain(JsonNode* node) noexcept;
    static void release(Type type, JsonNode* node) noexcept;
};

}  // namespace json11
