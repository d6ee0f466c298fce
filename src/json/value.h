// The JSON value model: null, boolean, three kinds of number, string, array, and an object whose
// members are kept in ascending byte order of their keys (one value per key).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;

using Array = std::vector<Value>;
// std::string compares through char_traits<char>, which orders bytes as unsigned: plain byte order.
using Object = std::map<std::string, Value, std::less<>>;

// A negative integer in -2^63 .. -1. Non-negative integers are always `std::uint64_t`.
struct NegativeInteger {
    std::int64_t value;
    bool operator==(NegativeInteger const&) const = default;
};

class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, NegativeInteger, double, std::string, Array, Object>;

    Value()
        : m_storage(nullptr)
    {
    }
    Value(std::nullptr_t)
        : m_storage(nullptr)
    {
    }
    Value(bool value)
        : m_storage(value)
    {
    }
    Value(std::uint64_t value)
        : m_storage(value)
    {
    }
    Value(NegativeInteger value)
        : m_storage(value)
    {
    }
    Value(double value)
        : m_storage(value)
    {
    }
    Value(std::string value)
        : m_storage(std::move(value))
    {
    }
    Value(char const* value)
        : m_storage(std::string(value))
    {
    }
    Value(Array value)
        : m_storage(std::move(value))
    {
    }
    Value(Object value)
        : m_storage(std::move(value))
    {
    }

    // Any signed integer: non-negative values become unsigned, negative ones NegativeInteger.
    static Value integer(std::int64_t value)
    {
        if (value >= 0)
            return Value(static_cast<std::uint64_t>(value));
        return Value(NegativeInteger { value });
    }

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(m_storage); }
    bool is_bool() const { return std::holds_alternative<bool>(m_storage); }
    bool is_unsigned() const { return std::holds_alternative<std::uint64_t>(m_storage); }
    bool is_negative() const { return std::holds_alternative<NegativeInteger>(m_storage); }
    bool is_double() const { return std::holds_alternative<double>(m_storage); }
    bool is_string() const { return std::holds_alternative<std::string>(m_storage); }
    bool is_array() const { return std::holds_alternative<Array>(m_storage); }
    bool is_object() const { return std::holds_alternative<Object>(m_storage); }

    bool as_bool() const { return std::get<bool>(m_storage); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(m_storage); }
    std::int64_t as_negative() const { return std::get<NegativeInteger>(m_storage).value; }
    double as_double() const { return std::get<double>(m_storage); }
    std::string const& as_string() const { return std::get<std::string>(m_storage); }
    Array const& as_array() const { return std::get<Array>(m_storage); }
    Object const& as_object() const { return std::get<Object>(m_storage); }
    std::string& as_string() { return std::get<std::string>(m_storage); }
    Array& as_array() { return std::get<Array>(m_storage); }
    Object& as_object() { return std::get<Object>(m_storage); }

    Storage const& storage() const { return m_storage; }

    // Structural equality; doubles compare by value except that -0.0 and 0.0 differ and NaN
    // equals NaN, so that "reads back to the same value" is a meaningful check.
    bool operator==(Value const& other) const;

private:
    Storage m_storage;
};

}
