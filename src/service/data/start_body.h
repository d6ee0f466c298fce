// The arguments of a start request, and the record a status request reports back.
#pragma once

#include <optional>
#include <string>

namespace service::data {

struct StartBody {
    std::optional<std::string> core_type;
    std::string bin_path;
    std::string config_dir;
    std::string config_file;
    std::string log_file;

    bool operator==(StartBody const&) const = default;
};

}
