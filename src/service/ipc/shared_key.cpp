#include "service/ipc/shared_key.h"

#include "base/system_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <sys/stat.h>

namespace service::ipc {

namespace {

#if defined(__APPLE__)
constexpr char DEFAULT_SHARED_KEY_PATH[] = "/Library/Application Support/Varnox Service/shared.key";
#else
constexpr char DEFAULT_SHARED_KEY_PATH[] = "/etc/varnox-service/shared.key";
#endif

// Far beyond any real key; keeps a wrong file from being read into memory whole.
constexpr std::size_t MAX_KEY_FILE_SIZE = 64 * 1024;

// A byte buffer that is cleansed before its memory is given back, including when it grows.
class SecretBuffer {
public:
    SecretBuffer() = default;
    SecretBuffer(SecretBuffer const&) = delete;
    SecretBuffer& operator=(SecretBuffer const&) = delete;
    ~SecretBuffer()
    {
        release();
    }

    std::size_t size() const
    {
        return m_size;
    }
    std::span<std::byte> spare()
    {
        return { m_bytes.get() + m_size, m_capacity - m_size };
    }
    void grow_by(std::size_t count)
    {
        m_size += count;
    }
    std::string_view view() const
    {
        return { reinterpret_cast<char const*>(m_bytes.get()), m_size };
    }

    void reserve(std::size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        auto bytes = std::make_unique<std::byte[]>(capacity);
        if (m_size > 0)
            std::copy_n(m_bytes.get(), m_size, bytes.get());
        release();
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }

private:
    void release()
    {
        if (m_bytes)
            OPENSSL_cleanse(m_bytes.get(), m_capacity);
        m_bytes.reset();
        m_capacity = 0;
    }

    std::unique_ptr<std::byte[]> m_bytes;
    std::size_t m_size { 0 };
    std::size_t m_capacity { 0 };
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        base::sys::close_fd(m_fd);
    }
    int get() const
    {
        return m_fd;
    }

private:
    int m_fd;
};

// Reads to the end; false when the file holds more than MAX_KEY_FILE_SIZE bytes.
base::Result<bool> read_whole_file(int fd, std::size_t expected_size, SecretBuffer& buffer)
{
    // One byte beyond the announced size, so the usual case ends with a single read returning 0.
    buffer.reserve(std::min(expected_size, MAX_KEY_FILE_SIZE) + 1);
    for (;;) {
        if (buffer.size() > MAX_KEY_FILE_SIZE)
            return false;
        if (buffer.spare().empty())
            buffer.reserve(std::min(buffer.size() * 2, MAX_KEY_FILE_SIZE + 1));
        auto count = base::sys::read_some(fd, buffer.spare());
        if (!count)
            return std::unexpected(std::move(count.error()));
        if (*count == 0)
            return true;
        buffer.grow_by(*count);
    }
}

std::string octal_mode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}

std::string shared_key_path()
{
    char const* configured = std::getenv(SHARED_KEY_FILE_VARIABLE);
    if (configured != nullptr && *configured != '\0')
        return configured;
    return DEFAULT_SHARED_KEY_PATH;
}

base::Result<SigningKey> load_ipc_shared_key(std::string const& path)
{
    std::string prefix = "cannot load the shared key from " + path + ": ";
    auto refuse = [&](std::string reason) { return base::fail(prefix + reason); };
    auto refuse_with_cause = [&](base::Error cause) {
        std::string line = prefix + cause.message();
        return std::unexpected(std::move(cause).context(std::move(line)));
    };

    // Non-blocking so that a FIFO put in the key's place cannot stall start-up; regular files ignore it.
    auto opened = base::sys::open_file(path, O_RDONLY | O_NONBLOCK);
    if (!opened)
        return refuse_with_cause(std::move(opened.error()));
    FileDescriptor file(*opened);

    // Checked on the descriptor that is read, so the file cannot be swapped between check and read.
    auto status = base::sys::stat_fd(file.get());
    if (!status)
        return refuse_with_cause(std::move(status.error()));
    if (!S_ISREG(status->st_mode))
        return refuse("not a regular file");
    if ((status->st_mode & 077) != 0)
        return refuse(
            "permissions " + octal_mode(status->st_mode) + " are too open (group or others may read or write it)");

    SecretBuffer buffer;
    auto read = read_whole_file(file.get(), static_cast<std::size_t>(status->st_size), buffer);
    if (!read)
        return refuse_with_cause(std::move(read.error()));
    if (!*read)
        return refuse("the file is larger than " + std::to_string(MAX_KEY_FILE_SIZE) + " bytes");

    std::string_view key = buffer.view();
    if (key.ends_with("\r\n"))
        key.remove_suffix(2);
    else if (key.ends_with('\n'))
        key.remove_suffix(1);
    if (key.empty())
        return refuse("the file is empty");
    return SigningKey::derive(key);
}

}
