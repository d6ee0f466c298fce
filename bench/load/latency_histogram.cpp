/*
 * Maps microsecond values to log-linear buckets and reads percentiles back from the per-bucket
 * counts; bucket_of and upper_bound_of are inverse, so a percentile is reported as the largest
 * value its bucket can hold, clamped to the recorded range.
 */
#include "latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace load {

std::size_t LatencyHistogram::bucket_of(std::uint64_t value)
{
    // Values 0 to 63 each get an exact bucket of their own.
    if (value < SUB_BUCKETS)
        return static_cast<std::size_t>(value);
    // The top SUB_BUCKET_BITS + 1 bits select the bucket: the leading one picks the magnitude,
    // the next six bits the slice within it.
    unsigned magnitude = static_cast<unsigned>(std::bit_width(value)) - SUB_BUCKET_BITS - 1;
    // Example: 1000 has bit width 10, so magnitude is 3; 1000 >> 3 is 125, giving slice 61 and
    // bucket 64 + 3 * 64 + 61 = 317.
    std::uint64_t slice = (value >> magnitude) - SUB_BUCKETS;
    return SUB_BUCKETS + magnitude * SUB_BUCKETS + static_cast<std::size_t>(slice);
}

std::uint64_t LatencyHistogram::upper_bound_of(std::size_t bucket)
{
    if (bucket < SUB_BUCKETS)
        return bucket;
    std::size_t magnitude = (bucket - SUB_BUCKETS) / SUB_BUCKETS;
    std::uint64_t slice = (bucket - SUB_BUCKETS) % SUB_BUCKETS;
    // For bucket 317: magnitude is 253 / 64 = 3 and slice 253 % 64 = 61, so low is 125 << 3 = 1000
    // and the upper bound is 1007; values 1000 to 1007 share it.
    std::uint64_t low = (SUB_BUCKETS + slice) << magnitude;
    return low + ((std::uint64_t { 1 } << magnitude) - 1);
}

void LatencyHistogram::record(std::uint64_t microseconds)
{
    ++m_counts[bucket_of(microseconds)];
    ++m_count;
    m_sum += microseconds;
    m_min = std::min(m_min, microseconds);
    m_max = std::max(m_max, microseconds);
}

void LatencyHistogram::merge(LatencyHistogram const& other)
{
    for (std::size_t i = 0; i < BUCKETS; ++i)
        m_counts[i] += other.m_counts[i];
    m_count += other.m_count;
    m_sum += other.m_sum;
    // m_min starts at the largest 64-bit value, so merging an empty histogram leaves the minimum
    // unchanged.
    m_min = std::min(m_min, other.m_min);
    m_max = std::max(m_max, other.m_max);
}

std::uint64_t LatencyHistogram::percentile(double fraction) const
{
    if (m_count == 0)
        return 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Example: fraction 0.25 of 10 values gives rank ceil(2.5) = 3; the clamp makes fraction 0
    // select the first recorded value.
    auto rank = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(m_count)));
    rank = std::clamp<std::uint64_t>(rank, 1, m_count);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < BUCKETS; ++i) {
        seen += m_counts[i];
        if (seen >= rank)
            return std::clamp(upper_bound_of(i), m_min, m_max);
    }
    // Reached only if the counts sum to less than m_count.
    return m_max;
}

}
