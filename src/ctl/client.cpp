/*
 * Turns one command into a signed request, sends it through exchange and accepts the answer only
 * after a fixed sequence of checks. call fills a fresh id from random_request_id and the current
 * time, signs the request, and derives one deadline from the connection's timeout for the whole
 * exchange. The answer is parsed, its signature is checked against the same key and its id is
 * matched; only then is its failure text or success envelope used. load_key maps key-loading
 * errors to exit statuses.
 */
#include "ctl/client.h"

#include "base/fatal.h"
#include "base/system_calls.h"
#include "ctl/exchange.h"
#include "service/ipc/ipc_request.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/shared_key.h"

#include <array>
#include <cerrno>
#include <openssl/rand.h>

namespace ctl {

namespace ipc = service::ipc;

Outcome<ipc::SigningKey> load_key(std::string const& path)
{
    auto key = ipc::load_ipc_shared_key(path);
    if (key)
        return std::move(*key);
    auto const& error = key.error();
    // Already names the file and the reason, e.g. "cannot load the shared key from <path>: ...".
    auto text = error.message();
    // Access errors become permission_denied; any other loading failure, whatever its cause,
    // becomes key_unusable.
    if (error.os_error() == EACCES || error.os_error() == EPERM)
        return refuse(ExitStatus::permission_denied, std::move(text));
    return refuse(ExitStatus::key_unusable, std::move(text));
}

std::string random_request_id()
{
    std::array<unsigned char, 16> bytes {};
    base::verify(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1, "no random bytes for a request id");
    // Sets the version nibble to 4 and the two top variant bits to 10: a byte 0xa7 at index 6
    // becomes 0x47, and 0xff at index 8 becomes 0xbf.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += HEX[bytes[i] >> 4];
        id += HEX[bytes[i] & 0x0f];
    }
    return id;
}

namespace {

bool is_success_envelope(json::Value const& data)
{
    if (!data.is_object())
        return false;
    auto const& members = data.as_object();
    auto code = members.find("code");
    auto msg = members.find("msg");
    // Both members must match exactly, with code an unsigned 0 and msg the string ok; other
    // members such as data are allowed alongside them.
    return code != members.end() && code->second.is_unsigned() && code->second.as_unsigned() == 0
        && msg != members.end() && msg->second.is_string() && msg->second.as_string() == "ok";
}

}

Outcome<json::Value> call(
    Connection const& connection, ipc::SigningKey const& key, ipc::IpcCommand command, json::Value payload)
{
    ipc::IpcRequest request;
    request.id = random_request_id();
    request.timestamp = base::sys::unix_seconds_now();
    request.command = command;
    request.payload = std::move(payload);
    request = ipc::sign_request(key, std::move(request));

    auto deadline = std::chrono::steady_clock::now() + connection.timeout;
    auto body = exchange(connection.socket_path, ipc::write_request(request), deadline);
    if (!body)
        return std::unexpected(std::move(body.error()));

    auto response = ipc::read_response(*body);
    if (!response)
        return refuse(ExitStatus::bad_answer, "malformed answer: " + response.error().full_text());
    // Nothing in an answer is believed before its signature is: not even its failure text.
    if (!ipc::verify_response(key, *response))
        return refuse(ExitStatus::bad_answer,
            "the answer is not signed with this key: the service holds a different shared key, or the answer "
            "is forged");
    // Checked after the signature, so a correctly signed answer to some other request is still
    // rejected.
    if (response->id != request.id)
        return refuse(ExitStatus::bad_answer, "the answer is for another request");
    if (!response->success) {
        if (!response->error)
            return refuse(ExitStatus::bad_answer, "malformed answer: a failure without a text");
        return refuse(ExitStatus::service_failed, std::move(*response->error));
    }
    if (!response->data || !is_success_envelope(*response->data))
        return refuse(ExitStatus::bad_answer, "malformed answer: the success has no {\"code\":0,\"msg\":\"ok\"} data");
    return std::move(*response->data);
}

}
