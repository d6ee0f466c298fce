#include "service/ipc/connection_handler.h"

#include "base/fatal.h"
#include "service/ipc/request_processing.h"
#include "service/ipc/request_reader.h"
#include "service/ipc/response_writer.h"

#include <string>

namespace service::ipc {

namespace {

base::Result<std::string> read_request_body(Stream& stream, Deadline deadline)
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
    std::string body(length, '\0');
    if (auto read = stream.read_exact(std::as_writable_bytes(std::span(body)), deadline); !read)
        return std::unexpected(std::move(read.error()).context("读取请求内容失败"));
    return body;
}

base::Result<> write_response_frame(Stream& stream, std::string const& body)
{
    auto deadline = std::chrono::steady_clock::now() + RESPONSE_TIME_LIMIT;
    auto length_bytes = encode_frame_length(static_cast<std::uint32_t>(body.size()));
    if (auto written = stream.write_all(length_bytes, deadline); !written)
        return std::unexpected(std::move(written.error()).context("写入响应长度失败"));
    if (auto written = stream.write_all(std::as_bytes(std::span(body)), deadline); !written)
        return std::unexpected(std::move(written.error()).context("写入响应内容失败"));
    return {};
}

}

base::Result<> handle_unix_connection_sync(int fd, std::chrono::steady_clock::time_point accepted_at)
{
    Stream stream(fd);
    if (auto blocking = stream.set_blocking(); !blocking)
        return std::unexpected(std::move(blocking.error()).context("设置阻塞模式失败"));

    auto body = read_request_body(stream, accepted_at + REQUEST_TIME_LIMIT);
    if (!body)
        return std::unexpected(std::move(body.error()));

    auto request = read_request(*body);
    if (!request)
        return std::unexpected(std::move(request.error()).context("无法解析IPC请求"));
    body->clear();
    body->shrink_to_fit();

    auto response = process_request(*request);
    if (!response)
        return std::unexpected(std::move(response.error()));

    std::string text = write_response(*response);
    base::verify(text.size() <= UINT32_MAX, "response longer than a frame can announce");
    return write_response_frame(stream, text);
}

}
