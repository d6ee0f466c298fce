// Message signing: HMAC-SHA-256 keyed with the SHA-256 digest of the shared key, written as 64 lowercase
// hexadecimal digits, over the signing texts of requests and responses (their JSON text with an empty
// signature).
//
// The process-wide key is installed once at start-up and read by every connection worker; the slot's
// reader-writer lock is the only lock here (shared while signing, exclusive while installing).
#pragma once

#include "base/error.h"
#include "service/ipc/ipc_request.h"
#include "service/ipc/ipc_response.h"
#include "json/value.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace service::ipc {

inline constexpr std::size_t SIGNATURE_LENGTH = 64;

// Holds only the SHA-256 digest of the shared key, never the key itself; the digest is cleansed when
// the holder goes.
class SigningKey {
public:
    static SigningKey derive(std::string_view shared_key);

    SigningKey(SigningKey const&) = default;
    SigningKey& operator=(SigningKey const&) = default;
    ~SigningKey();

    // 64 lowercase hexadecimal digits of HMAC-SHA-256(digest, message).
    std::string sign(std::string_view message) const;
    // Same verdict as comparing `signature` byte for byte with sign(message) (so case matters), in time
    // that does not depend on where they differ.
    bool verify(std::string_view message, std::string_view signature) const;

private:
    SigningKey() = default;

    std::array<unsigned char, 32> m_digest {};
};

// Makes `key` the process-wide signing key. Called at start-up before any request is read; a later call
// replaces the key.
void install_signing_key(SigningKey key);

// The signature of `message` under the installed key. Never fails in practice; signing before a key is
// installed is a fatal internal error.
base::Result<std::string> sign_message(std::string_view message);
// Whether `signature` is the installed key's signature of `message`.
bool signature_matches(std::string_view message, std::string_view signature);

// {"id":..,"timestamp":..,"command":"<name>","payload":<canonical>,"signature":""}, rebuilt from the
// values read, not from the bytes that arrived.
base::Result<std::string> request_signing_text(IpcRequest const& request);

// The one way responses are built: the response's signing text is written and signed under the
// installed key, and the signature put in place.
base::Result<IpcResponse> create_signed_response(
    std::string const& id, bool success, std::optional<json::Value> data, std::optional<std::string> error);

// For clients: fills in the request's signature / checks a response's.
IpcRequest sign_request(SigningKey const& key, IpcRequest request);
bool verify_response(SigningKey const& key, IpcResponse const& response);

// Raw HMAC-SHA-256 under an arbitrary key, in lowercase hex. The service always keys with the digest
// of the shared key; this is the primitive underneath, exposed so it can be checked against published
// test vectors.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}
