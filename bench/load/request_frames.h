// Request frames as a client sends them: a 4-byte big-endian length and the request's JSON text,
// signed under the shared key, or deliberately spoiled in one way for the soak. No locks.
#pragma once

#include "service/ipc/ipc_command.h"
#include "service/ipc/signing.h"
#include "json/value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace load {

// The frame header for a body of `length` bytes.
std::string frame_header(std::uint32_t length);
// Header and body.
std::string frame(std::string_view body);

class RequestFrames {
public:
    explicit RequestFrames(service::ipc::SigningKey key);

    // The JSON text of a request signed under the shared key.
    std::string signed_body(service::ipc::IpcCommand command, std::string const& id, std::uint64_t timestamp,
        json::Value const& payload) const;
    // Only the signature of that request, for texts written by hand.
    std::string signature(service::ipc::IpcCommand command, std::string const& id, std::uint64_t timestamp,
        json::Value const& payload) const;
    // The same request with a signature that must not match: `how` picks the fault.
    enum class BadSignature { OtherKey, OneDigitChanged, UpperCase, Empty };
    std::string badly_signed_body(
        service::ipc::IpcCommand command, std::string const& id, std::uint64_t timestamp, BadSignature how) const;

    service::ipc::SigningKey const& key() const
    {
        return m_key;
    }

private:
    service::ipc::SigningKey m_key;
    service::ipc::SigningKey m_other_key;
};

}
