/*
 * libFuzzer entry point that feeds each input to the request properties.
 */
#include "fuzz_properties.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzz::check_request_properties({ reinterpret_cast<char const*>(data), size });
    return 0;
}
