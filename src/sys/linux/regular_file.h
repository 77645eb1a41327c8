// Reading a whole configuration file without ever blocking on something that is not one.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace corvane {

// The bytes of the regular file at `path`. The file is opened non-blocking and checked
// with fstat before anything is read, so a FIFO, a socket or a device in the file's
// place fails at once (EISDIR for a directory, EINVAL for the other kinds) instead of
// waiting for a writer or reading without end. A file too large to hold in memory fails
// with EFBIG or ENOMEM.
std::expected<std::string, std::error_code> read_regular_file(const std::string& path);

// Whether a failure of read_regular_file means that no file is there: the path or one of
// its directories does not exist (ENOENT), or a directory of the path is not one (ENOTDIR).
bool is_missing_file(std::error_code error);

}  // namespace corvane
