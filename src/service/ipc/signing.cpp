/*
 * Signs and checks IPC messages with HMAC-SHA-256, keyed by the 32-byte SHA-256 digest of the
 * shared key and written as lowercase hex. SigningKey::derive makes the digest, and sign and
 * verify run the calling thread's HMAC context over a message. The free functions build a
 * message's signing text and sign or check it with either the process-wide key or a key the caller
 * passes. The process-wide key lives in a leaked, lock-guarded slot, and install_signing_key must
 * run before sign_message or signature_matches, which otherwise end the process.
 */
#include "service/ipc/signing.h"

#include "base/fatal.h"
#include "service/ipc/response_writer.h"

#include <memory>
#include <mutex>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <shared_mutex>

namespace service::ipc {

namespace {

// The length of a SHA-256 output; its hex form is twice this, the 64 of SIGNATURE_LENGTH.
constexpr std::size_t DIGEST_LENGTH = 32;

// Each thread keeps one HMAC-SHA-256 context and re-keys it per message: setting the digest up (a
// lookup by name) costs as much as the HMAC itself, and a per-thread context needs no lock.
EVP_MAC_CTX* thread_hmac_context()
{
    thread_local std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context = [] {
        // Fetched once per process and never freed; every thread's context is made from it.
        static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        base::verify(algorithm != nullptr, "HMAC is not available from libcrypto");
        std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> made(EVP_MAC_CTX_new(algorithm), &EVP_MAC_CTX_free);
        base::verify(made != nullptr, "out of memory for an HMAC context");
        char digest_name[] = "SHA256";
        OSSL_PARAM parameters[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
            OSSL_PARAM_construct_end(),
        };
        // The digest is set only here, once per thread; after that, each message only supplies its
        // key through EVP_MAC_init.
        base::verify(EVP_MAC_CTX_set_params(made.get(), parameters) == 1, "HMAC does not take SHA-256");
        return made;
    }();
    return context.get();
}

std::array<unsigned char, DIGEST_LENGTH> hmac_sha256(
    unsigned char const* key, std::size_t key_length, std::string_view message)
{
    EVP_MAC_CTX* context = thread_hmac_context();
    // A null key would mean "keep the previous key"; an empty key needs a non-null pointer.
    static unsigned char const EMPTY_KEY = 0;
    std::array<unsigned char, DIGEST_LENGTH> out {};
    std::size_t out_length = 0;
    // The && chain stops at the first failing step, and any failure, or an output other than 32
    // bytes, ends the process through base::verify.
    bool done = EVP_MAC_init(context, key_length == 0 ? &EMPTY_KEY : key, key_length, nullptr) == 1
        && EVP_MAC_update(context, reinterpret_cast<unsigned char const*>(message.data()), message.size()) == 1
        && EVP_MAC_final(context, out.data(), &out_length, out.size()) == 1;
    base::verify(done && out_length == DIGEST_LENGTH, "HMAC-SHA-256 failed");
    return out;
}

std::string to_hex(std::array<unsigned char, DIGEST_LENGTH> const& bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // High nibble first, so a byte 0xA7 gives "a7" and 32 bytes give 64 digits.
    for (unsigned char byte : bytes) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0xF];
    }
    return text;
}

// The installed key. Never destroyed: detached workers may still sign while the process exits.
struct KeySlot {
    std::shared_mutex lock;
    std::optional<SigningKey> key;
};

KeySlot& key_slot()
{
    static KeySlot* const slot = new KeySlot;
    return *slot;
}

}

SigningKey SigningKey::derive(std::string_view shared_key)
{
    SigningKey key;
    unsigned int length = 0;
    // The key is the SHA-256 of the shared key's bytes, so a shared key of any length, even an
    // empty one, yields 32 bytes.
    bool done
        = EVP_Digest(shared_key.data(), shared_key.size(), key.m_digest.data(), &length, EVP_sha256(), nullptr) == 1;
    base::verify(done && length == DIGEST_LENGTH, "SHA-256 failed");
    return key;
}

SigningKey::~SigningKey()
{
    // Runs for every copy too, so each copy made by passing a key by value is wiped when it goes.
    OPENSSL_cleanse(m_digest.data(), m_digest.size());
}

std::string SigningKey::sign(std::string_view message) const
{
    // Keyed with the 32-byte digest, not the shared key itself, so hmac_sha256_hex called with the
    // raw shared key gives a different signature.
    return to_hex(hmac_sha256(m_digest.data(), m_digest.size(), message));
}

bool SigningKey::verify(std::string_view message, std::string_view signature) const
{
    // The length is public (always 64); only the digits are compared in constant time.
    if (signature.size() != SIGNATURE_LENGTH)
        return false;
    // Recomputes the signature and compares all 64 bytes, so an uppercase but otherwise equal
    // signature is refused.
    std::string expected = sign(message);
    return CRYPTO_memcmp(expected.data(), signature.data(), SIGNATURE_LENGTH) == 0;
}

void install_signing_key(SigningKey key)
{
    auto& slot = key_slot();
    std::unique_lock guard(slot.lock);
    // SigningKey declares a copy constructor and no move constructor, so this line copies, and the
    // parameter's own copy is cleansed when it goes out of scope. The exclusive lock keeps readers
    // from seeing a half-written key.
    slot.key = std::move(key);
}

base::Result<std::string> sign_message(std::string_view message)
{
    auto& slot = key_slot();
    // With a shared lock any number of workers sign at once, and only installation waits for them.
    std::shared_lock guard(slot.lock);
    base::verify(slot.key.has_value(), "a message was signed before the signing key was installed");
    return slot.key->sign(message);
}

bool signature_matches(std::string_view message, std::string_view signature)
{
    auto& slot = key_slot();
    std::shared_lock guard(slot.lock);
    base::verify(slot.key.has_value(), "a signature was checked before the signing key was installed");
    return slot.key->verify(message, signature);
}

base::Result<std::string> request_signing_text(IpcRequest const& request)
{
    std::string text;
    append_request(text, request, "");
    return text;
}

base::Result<IpcResponse> create_signed_response(
    std::string const& id, bool success, std::optional<json::Value> data, std::optional<std::string> error)
{
    // Built once with an empty signature, which is exactly the state whose text is signed.
    IpcResponse response { id, success, std::move(data), std::move(error), {} };
    std::string signing_text;
    append_response(signing_text, response, "");
    auto signature = sign_message(signing_text);
    if (!signature)
        return std::unexpected(std::move(signature.error()));
    // The signature is set only after the text was signed, so it never covers itself.
    response.signature = std::move(*signature);
    return response;
}

IpcRequest sign_request(SigningKey const& key, IpcRequest request)
{
    std::string signing_text;
    append_request(signing_text, request, "");
    // Uses the key the caller holds rather than the installed one, so it takes no lock and works
    // before install_signing_key.
    request.signature = key.sign(signing_text);
    return request;
}

bool verify_response(SigningKey const& key, IpcResponse const& response)
{
    std::string signing_text;
    append_response(signing_text, response, "");
    return key.verify(signing_text, response.signature);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message)
{
    // The key bytes are used as given, with no SHA-256 step; an empty key takes the non-null
    // placeholder in hmac_sha256.
    return to_hex(hmac_sha256(reinterpret_cast<unsigned char const*>(key.data()), key.size(), message));
}

}
