// Value equality through the public interface, for the tests and the fuzz
// target (the interface itself has no comparison).
#pragma once

#include "json11.hpp"

namespace json11_test {

using json11::Json;

// Equal as the interface shows values: type, number (and its int_value),
// text, elements and members.
inline bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::NUL:
            return true;
        case Json::BOOL:
            return a.bool_value() == b.bool_value();
        case Json::NUMBER:
            return a.number_value() == b.number_value() && a.int_value() == b.int_value();
        case Json::STRING:
            return a.string_value() == b.string_value();
        case Json::ARRAY: {
            const auto &x = a.array_items(), &y = b.array_items();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); i++)
                if (!same(x[i], y[i])) return false;
            return true;
        }
        case Json::OBJECT: {
            const auto &x = a.object_items(), &y = b.object_items();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !same(i->second, j->second)) return false;
            return true;
        }
    }
    return false;
}

}  // namespace json11_test
