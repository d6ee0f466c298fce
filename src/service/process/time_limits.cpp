/*
 * Formats a millisecond limit as seconds, without trailing zeros.
 */
#include "service/process/time_limits.h"

namespace service::process {

std::string describe_limit(std::chrono::milliseconds limit)
{
    auto count = limit.count();
    std::string text = std::to_string(count / 1000);
    if (auto fraction = count % 1000; fraction != 0) {
        std::string digits = std::to_string(fraction);
        // Left-pads to three digits: 50 ms gives "050", which trims to "05", so "0.05 s".
        digits.insert(0, 3 - digits.size(), '0');
        while (digits.ends_with('0'))
            digits.pop_back();
        text += '.' + digits;
    }
    return text + " s";
}

}
