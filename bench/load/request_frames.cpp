/*
 * Builds request bytes as a client sends them: frame_header writes a 32-bit length with its most
 * significant byte first, and frame puts it before a body. RequestFrames signs requests under the
 * shared key through the service's own signing and writing functions. badly_signed_body makes
 * requests whose signature must be refused, either signed with a second key derived from a fixed
 * phrase or carrying a correct signature that is then altered.
 */
#include "request_frames.h"

#include "service/ipc/ipc_request.h"
#include "service/ipc/response_writer.h"

#include <algorithm>
#include <cctype>

namespace load {

using service::ipc::IpcCommand;
using service::ipc::IpcRequest;

std::string frame_header(std::uint32_t length)
{
    // Each byte keeps the low 8 bits of its shift: a length of 300 gives the bytes 0, 0, 1, 44.
    return std::string { static_cast<char>(length >> 24), static_cast<char>(length >> 16),
        static_cast<char>(length >> 8), static_cast<char>(length) };
}

std::string frame(std::string_view body)
{
    std::string bytes = frame_header(static_cast<std::uint32_t>(body.size()));
    bytes.append(body);
    return bytes;
}

RequestFrames::RequestFrames(service::ipc::SigningKey key)
    : m_key(std::move(key))
    , m_other_key(service::ipc::SigningKey::derive("a key the service does not hold"))
{
}

std::string RequestFrames::signed_body(
    IpcCommand command, std::string const& id, std::uint64_t timestamp, json::Value const& payload) const
{
    IpcRequest request { id, timestamp, command, payload, {} };
    return service::ipc::write_request(service::ipc::sign_request(m_key, std::move(request)));
}

std::string RequestFrames::signature(
    IpcCommand command, std::string const& id, std::uint64_t timestamp, json::Value const& payload) const
{
    return service::ipc::sign_request(m_key, IpcRequest { id, timestamp, command, payload, {} }).signature;
}

std::string RequestFrames::badly_signed_body(
    IpcCommand command, std::string const& id, std::uint64_t timestamp, BadSignature how) const
{
    // Badly signed requests carry a null payload whatever the command.
    IpcRequest request { id, timestamp, command, nullptr, {} };
    if (how == BadSignature::OtherKey)
        return service::ipc::write_request(service::ipc::sign_request(m_other_key, std::move(request)));
    request = service::ipc::sign_request(m_key, std::move(request));
    switch (how) {
    case BadSignature::OneDigitChanged:
        // The last character always changes: '0' becomes '1', and anything else becomes '0'.
        request.signature.back() = request.signature.back() == '0' ? '1' : '0';
        break;
    case BadSignature::UpperCase:
        // The right digest in upper case: at least one letter among 64 hex digits is all but certain,
        // and a digest of digits only is made to differ in its last place instead.
        std::ranges::transform(request.signature, request.signature.begin(),
            [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        if (std::ranges::none_of(request.signature, [](char c) { return c >= 'A' && c <= 'F'; }))
            request.signature.back() = request.signature.back() == '0' ? '1' : '0';
        break;
    case BadSignature::Empty:
        // An empty signature: present in the JSON but with no digits.
        request.signature.clear();
        break;
    case BadSignature::OtherKey:
        break;
    }
    return service::ipc::write_request(request);
}

}
