// The answer to a version request.
#pragma once

#include <string>

namespace service::data {

struct VersionResponse {
    std::string service;
    std::string version;

    bool operator==(VersionResponse const&) const = default;
};

}
