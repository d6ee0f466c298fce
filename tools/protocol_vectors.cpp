// Prints the test vectors of PROTOCOL.md: a shared key, its signing key, requests and responses with
// their signing texts and signatures, all made by the same records, writer and signing code as the
// service and varnoxctl. The output is the exact text between the vector markers in PROTOCOL.md.
#include "service/data/start_body.h"
#include "service/data/version_response.h"
#include "service/ipc/ipc_request.h"
#include "service/ipc/records_json.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/signing.h"
#include "service/ipc/start_body_reader.h"
#include "json/value.h"
#include "json/writer.h"

#include <cstdint>
#include <cstdio>
#include <openssl/sha.h>
#include <string>

namespace {

namespace ipc = service::ipc;

// For examples only; never install it.
constexpr char SHARED_KEY[] = "vector-shared-key-0123456789-abcdefghijklmnop";
// Fixed, so every request vector carries the same timestamp and the output repeats from run to
// run.
constexpr std::uint64_t TIMESTAMP = 1700000000;

std::string hex(unsigned char const* bytes, std::size_t count)
{
    // Lowercase, two digits per byte, high nibble first: 0x2c becomes "2c".
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0f];
    }
    return text;
}

std::string length_prefix(std::string const& body)
{
    // The hex of the same big-endian 4-byte header that frames a body; a 300-byte body prints
    // "0000012c".
    auto length = static_cast<std::uint32_t>(body.size());
    unsigned char bytes[4] = { static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length) };
    return hex(bytes, 4);
}

std::string code_block(std::string const& text)
{
    // Fenced as text, so escapes and line breaks in bodies show unchanged in the Markdown.
    return "```text\n" + text + "\n```\n";
}

class Vectors {
public:
    void heading(std::string const& text)
    {
        m_out += "\n#### " + text + "\n\n";
    }
    void line(std::string const& text)
    {
        m_out += text + "\n";
    }

    // The signing text is taken from the request before sign_request consumes it. value_or prints
    // a placeholder instead of stopping when the text cannot be written.
    void request(std::string const& title, ipc::IpcRequest request, ipc::SigningKey const& key)
    {
        heading(title);
        auto signing_text = ipc::request_signing_text(request);
        auto signed_request = ipc::sign_request(key, std::move(request));
        auto body = ipc::write_request(signed_request);
        m_out += "Signing text:\n\n" + code_block(signing_text.value_or("(cannot be written)"));
        m_out += "\nSignature: `" + signed_request.signature + "`\n";
        m_out += "\nRequest body (" + std::to_string(body.size()) + " bytes, length prefix `" + length_prefix(body)
            + "`):\n\n" + code_block(body);
    }

    // Unlike request, this takes no key, so main installs the signing key before the first
    // response is made.
    void response(std::string const& title, std::string const& id, bool success, std::optional<json::Value> data,
        std::optional<std::string> error)
    {
        heading(title);
        auto response = ipc::create_signed_response(id, success, std::move(data), std::move(error));
        if (!response) {
            line("(cannot be signed: " + response.error().message() + ")");
            return;
        }
        // The signing text is printed from a copy written with an empty signature, while the body
        // is written from the response that keeps its signature.
        auto unsigned_response = *response;
        unsigned_response.signature.clear();
        auto body = ipc::write_response(*response);
        m_out += "Signing text:\n\n" + code_block(ipc::write_response(unsigned_response));
        m_out += "\nSignature: `" + response->signature + "`\n";
        m_out += "\nResponse body (" + std::to_string(body.size()) + " bytes, length prefix `" + length_prefix(body)
            + "`):\n\n" + code_block(body);
    }

    std::string const& text() const
    {
        return m_out;
    }

private:
    std::string m_out;
};

// Every request gets the fixed TIMESTAMP, so the vectors differ only in id, command and payload.
ipc::IpcRequest make_request(std::string id, ipc::IpcCommand command, json::Value payload)
{
    ipc::IpcRequest request;
    request.id = std::move(id);
    request.timestamp = TIMESTAMP;
    request.command = command;
    request.payload = std::move(payload);
    return request;
}

}

int main()
{
    std::string shared_key = SHARED_KEY;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The digest is computed here only to be printed next to the key that SigningKey::derive makes
    // from the same text.
    SHA256(reinterpret_cast<unsigned char const*>(shared_key.data()), shared_key.size(), digest);
    auto key = ipc::SigningKey::derive(shared_key);
    ipc::install_signing_key(key);

    Vectors out;
    out.line(
        "Shared key (" + std::to_string(shared_key.size()) + " bytes of ASCII, without quotes): `" + shared_key + "`");
    out.line("");
    out.line("Signing key, SHA-256 of the shared key: `" + hex(digest, sizeof digest) + "`");
    out.line("");
    out.line("Every request below has the timestamp " + std::to_string(TIMESTAMP)
        + " (2023-11-14 22:13:20 UTC); the service accepts it only within 30 seconds after that moment.");

    // One start body feeds both the StartVuzov request and the GetVuzov response, so those vectors
    // carry the same fields.
    service::data::StartBody start { "mihomo", "/opt/core/mihomo", "/opt/core", "/opt/core/config.yaml",
        "/tmp/core.log" };
    out.line("\n### Requests");
    out.request("`GetVersion`", make_request("1", ipc::IpcCommand::GetVersion, nullptr), key);
    out.request("`GetVuzov`", make_request("2", ipc::IpcCommand::GetVuzov, nullptr), key);
    out.request("`StartVuzov`", make_request("3", ipc::IpcCommand::StartVuzov, ipc::to_json(start)), key);
    // The same fields as start but without core_type, built by hand because to_json of the record
    // would include it.
    json::Value without_core_type = json::Object { { "bin_path", start.bin_path }, { "config_dir", start.config_dir },
        { "config_file", start.config_file }, { "log_file", start.log_file } };
    out.request("`StartVuzov` without \"core_type\" (the payload is signed as sent)",
        make_request("4", ipc::IpcCommand::StartVuzov, without_core_type), key);
    // The id holds a quote, a newline and a non-ASCII letter, showing how the writer escapes them
    // in both the signing text and the body.
    out.request("`StopVuzov` with an id that needs escaping",
        make_request("quote\" line\nbreak é", ipc::IpcCommand::StopVuzov, nullptr), key);

    out.line("\n### Responses");
    out.response("`GetVersion` succeeded", "1", true,
        ipc::success_envelope(ipc::to_json(service::data::VersionResponse { "Varnox Service", "1.1.2" })),
        std::nullopt);
    out.response("`GetVuzov` succeeded", "2", true, ipc::success_envelope(ipc::to_json(start)), std::nullopt);
    out.response("`StartVuzov` or `StopVuzov` succeeded", "3", true, ipc::success_envelope(), std::nullopt);
    out.response("Signature refused", "1", false, std::nullopt, "请求签名验证失败");
    out.response("Timestamp refused", "1", false, std::nullopt, "请求时间戳无效或过期");
    // A payload holding only config_dir is passed to the reader to get its own error message. The
    // "?" text appears only if that payload were accepted.
    auto bad_payload = ipc::read_start_body(json::Object { { "config_dir", "/opt/core" } });
    out.response("`StartVuzov` payload refused", "4", false, std::nullopt,
        "无效的启动参数: " + (bad_payload ? std::string("?") : bad_payload.error()));
    // Two lines joined by a newline, showing how a multi-line error is escaped in the response.
    out.response("`StartVuzov` configuration test failed", "3", false, std::nullopt,
        "[broken] port 7890 already in use\n[broken] yaml: line 3: mapping values are not allowed");

    // fwrite with an explicit size writes the whole text byte for byte.
    std::fwrite(out.text().data(), 1, out.text().size(), stdout);
    return 0;
}
