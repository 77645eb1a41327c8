/*
 * Reads a whole regular file into a string and reports failures as generic-category errno codes;
 * it also tells which of those codes mean the file is absent. UniqueFd closes the descriptor on
 * every return path, exceptions included.
 */
#include "sys/linux/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <new>

namespace corvane {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const std::string& path) {
  int fd = -1;
  do {
    // open is retried while a signal interrupts it; O_NONBLOCK keeps the open of a FIFO from
    // waiting for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno_code(errno));
  const UniqueFd file(fd);

  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno_code(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_code(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_code(EINVAL));
  if (st.st_size < 0) return std::unexpected(errno_code(EINVAL));
  const auto size = static_cast<unsigned long long>(st.st_size);

  std::string data;
  try {
    // Sizes near SIZE_MAX/2 are refused, so the +1 below and the later doublings cannot overflow.
    if (size >= std::numeric_limits<std::size_t>::max() / 2 || size >= data.max_size())
      return std::unexpected(errno_code(EFBIG));
    // One more byte than the size, so that a file read whole ends in a read of 0 bytes.
    std::size_t capacity = static_cast<std::size_t>(size) + 1;
    // A 10-byte file gets a 4096-byte buffer and a 10000-byte file gets 10001 bytes, so a file
    // that reports size 0 still has room to be read.
    data.resize(capacity < 4096 ? 4096 : capacity);
    std::size_t used = 0;
    for (;;) {
      if (used == data.size()) {
        // The file grew while it was read.
        if (data.size() >= data.max_size() / 2) return std::unexpected(errno_code(EFBIG));
        data.resize(data.size() * 2);
      }
      const ssize_t n = ::read(file.get(), data.data() + used, data.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_code(errno));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    data.resize(used);
  } catch (const std::bad_alloc&) {
    return std::unexpected(errno_code(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(errno_code(EFBIG));
  }
  return data;
}

bool is_missing_file(std::error_code error) {
  return error.category() == std::generic_category() && (error.value() == ENOENT || error.value() == ENOTDIR);
}

}  // namespace corvane
