// Latency histogram of the load tool: log-linear buckets over microseconds, so a run of any length
// keeps a fixed, small footprint while percentiles stay within 1/64 (about 1.6 %) of the true value.
// Not thread-safe: each load thread keeps its own and they are merged at the end.
#pragma once

#include <array>
#include <cstdint>

namespace load {

class LatencyHistogram {
public:
    void record(std::uint64_t microseconds);
    void merge(LatencyHistogram const& other);

    std::uint64_t count() const
    {
        return m_count;
    }
    std::uint64_t max() const
    {
        return m_max;
    }
    std::uint64_t min() const
    {
        return m_count == 0 ? 0 : m_min;
    }
    double mean() const
    {
        return m_count == 0 ? 0.0 : static_cast<double>(m_sum) / static_cast<double>(m_count);
    }

    // The smallest recorded value v such that at least `fraction` of all values are <= v, to within
    // the bucket width (reported as the bucket's upper bound, never above the true maximum).
    std::uint64_t percentile(double fraction) const;

private:
    static constexpr unsigned SUB_BUCKET_BITS = 6;
    static constexpr std::uint64_t SUB_BUCKETS = 1u << SUB_BUCKET_BITS;
    // Values below 2^6 get one bucket each; every further power of two is cut into 64 buckets.
    static constexpr unsigned MAGNITUDES = 64 - SUB_BUCKET_BITS;
    static constexpr std::size_t BUCKETS = SUB_BUCKETS + MAGNITUDES * SUB_BUCKETS;

    static std::size_t bucket_of(std::uint64_t value);
    static std::uint64_t upper_bound_of(std::size_t bucket);

    std::array<std::uint64_t, BUCKETS> m_counts {};
    std::uint64_t m_count { 0 };
    std::uint64_t m_sum { 0 };
    std::uint64_t m_min { ~std::uint64_t { 0 } };
    std::uint64_t m_max { 0 };
};

}
