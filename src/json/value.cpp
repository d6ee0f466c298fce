#include "json/value.h"

#include <cmath>

namespace json {

namespace {

// Same value and, for zeros, the same sign; every NaN equals every NaN.
bool same_double(double left, double right)
{
    if (std::isnan(left) || std::isnan(right))
        return std::isnan(left) && std::isnan(right);
    return left == right && std::signbit(left) == std::signbit(right);
}

}

bool Value::operator==(Value const& other) const
{
    if (m_storage.index() != other.m_storage.index())
        return false;
    if (is_double())
        return same_double(as_double(), other.as_double());
    // Arrays and objects compare element by element through this operator again.
    return m_storage == other.m_storage;
}

}
