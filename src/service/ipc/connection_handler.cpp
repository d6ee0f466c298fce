#include "service/ipc/connection_handler.h"

#include "base/fatal.h"
#include "service/ipc/request_processing.h"
#include "service/ipc/request_reader.h"
#include "service/ipc/response_writer.h"

#include <array>
#include <string>
#include <string_view>

namespace service::ipc {

namespace {

// Requests are a few hundred bytes: those fit on the handler's stack and cost no allocation.
constexpr std::size_t INLINE_BODY_BYTES = 2048;
// Room reserved for a response frame up front, so that writing it rarely grows the buffer.
constexpr std::size_t RESPONSE_FRAME_RESERVE = 512;

// The request body: in `inline_bytes` when it fits, else in `large`.
struct BodyBuffer {
    std::array<char, INLINE_BODY_BYTES> inline_bytes;
    std::string large;

    std::span<char> take(std::uint32_t length)
    {
        if (length <= inline_bytes.size())
            return std::span(inline_bytes).first(length);
        large.resize(length);
        return std::span(large);
    }
};

base::Result<std::string_view> read_request_body(Stream& stream, BodyBuffer& buffer, Deadline deadline)
{
    std::array<std::byte, FRAME_LENGTH_BYTES> length_bytes;
    if (auto read = stream.read_exact(length_bytes, deadline); !read)
        return std::unexpected(std::move(read.error()).context("读取请求长度失败"));
    std::uint32_t length = decode_frame_length(length_bytes);
    // Checked before the buffer exists: an announced length alone must not cost memory.
    if (length > MAX_REQUEST_BODY)
        return std::unexpected(base::Error::from_text("request body of " + std::to_string(length)
            + " bytes exceeds the limit of " + std::to_string(MAX_REQUEST_BODY))
                                   .context("读取请求内容失败"));
    auto body = buffer.take(length);
    if (auto read = stream.read_exact(std::as_writable_bytes(body), deadline); !read)
        return std::unexpected(std::move(read.error()).context("读取请求内容失败"));
    return std::string_view(body.data(), body.size());
}

// The length and the body go out in one buffer and, with a prompt client, one send. A failure
// before all four length bytes were accepted is the length's, after that the body's.
base::Result<> write_response_frame(Stream& stream, IpcResponse const& response)
{
    std::string frame;
    frame.reserve(RESPONSE_FRAME_RESERVE);
    frame.resize(FRAME_LENGTH_BYTES);
    append_response(frame, response, response.signature);
    std::size_t body_size = frame.size() - FRAME_LENGTH_BYTES;
    base::verify(body_size <= UINT32_MAX, "response longer than a frame can announce");
    auto length_bytes = encode_frame_length(static_cast<std::uint32_t>(body_size));
    for (std::size_t i = 0; i < FRAME_LENGTH_BYTES; ++i)
        frame[i] = static_cast<char>(length_bytes[i]);

    auto deadline = std::chrono::steady_clock::now() + RESPONSE_TIME_LIMIT;
    std::size_t sent = 0;
    auto written = stream.write_all(std::as_bytes(std::span(frame)), deadline, sent);
    if (!written)
        return std::unexpected(
            std::move(written.error()).context(sent < FRAME_LENGTH_BYTES ? "写入响应长度失败" : "写入响应内容失败"));
    return {};
}

}

base::Result<> handle_unix_connection_sync(int fd, std::chrono::steady_clock::time_point accepted_at)
{
    Stream stream(fd);
    if (auto blocking = stream.set_blocking(); !blocking)
        return std::unexpected(std::move(blocking.error()).context("设置阻塞模式失败"));

    BodyBuffer buffer;
    auto body = read_request_body(stream, buffer, accepted_at + REQUEST_TIME_LIMIT);
    if (!body)
        return std::unexpected(std::move(body.error()));

    auto request = read_request(*body);
    if (!request)
        return std::unexpected(std::move(request.error()).context("无法解析IPC请求"));
    // A large body is not kept while the command runs.
    buffer.large.clear();
    buffer.large.shrink_to_fit();

    auto response = process_request(*request);
    if (!response)
        return std::unexpected(std::move(response.error()));

    return write_response_frame(stream, *response);
}

}
