/*
 * Tests read_regular_file against real paths in a temporary directory: whole contents byte for
 * byte, symbolic links followed, and the errno each failure gives. It also tests which of those
 * failures is_missing_file counts as "no file".
 */
#include "sys/linux/regular_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace corvane {
namespace {

using testing::TempDir;

// Wraps an errno value in the generic category, to match the codes read_regular_file returns.
std::error_code errno_code(int e) { return {e, std::generic_category()}; }

TEST(ReadRegularFile, ReadsTheWholeFileByteForByte) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // A repeating byte pattern, e.g. byte 9 is 279 % 251 = 28, so a dropped or repeated chunk
  // changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"small", "a\nb\r\n\xff\x00z"}, {"larger than one read", big}};
  for (const auto& c : cases) {
    const std::string path = dir.write(c.name, c.content);
    const auto got = read_regular_file(path);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.content) << c.name;
  }
}

TEST(ReadRegularFile, FollowsASymbolicLink) {
  TempDir dir;
  const std::string target = dir.write("target", "linked");
  std::filesystem::create_symlink(target, dir / "link");
  EXPECT_EQ(read_regular_file(dir / "link"), std::string("linked"));
}

TEST(ReadRegularFile, FailuresAndWhichOfThemMeanNoFile) {
  TempDir dir;
  const std::string file = dir.write("file", "x");
  dir.mkdir("dir");
  dir.mkfifo("fifo");  // no writer: a blocking open or read would wait for ever
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  const struct {
    std::string path;
    int error;
    bool missing;
  } cases[] = {
      {dir / "absent", ENOENT, true},
      {dir / "absent/kioslaverc", ENOENT, true},
      {dir / "dangling", ENOENT, true},
      {file + "/kioslaverc", ENOTDIR, true},
      {dir / "dir", EISDIR, false},
      {dir / "fifo", EINVAL, false},
      {"/dev/null", EINVAL, false},
      {"/dev/zero", EINVAL, false},  // would never end if it were read
  };
  for (const auto& c : cases) {
    const auto got = read_regular_file(c.path);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error(), errno_code(c.error)) << c.path << ": " << got.error().message();
    EXPECT_EQ(is_missing_file(got.error()), c.missing) << c.path;
  }
  // A permission error is a failure, not a missing file.
  EXPECT_FALSE(is_missing_file(errno_code(EACCES)));
}

}  // namespace
}  // namespace corvane
