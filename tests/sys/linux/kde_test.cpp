/*
 * Tests how KDE's kioslaverc files are found and read: splitting a directory list, choosing the
 * user and system directories in order, scanning single texts held in memory, merging stacks of
 * texts, and reading real files. The in-memory tests go through scan_kioslaverc_texts with texts
 * listed lowest priority first. The KioslavercFiles fixture builds user, high and low directories
 * in a temporary directory and scans them through scan_kioslaverc with an environment pointing at
 * them. Results are compared as whole entry sets together with the group_seen, sealed and
 * files_read fields.
 */
#include "sys/linux/kde.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "env_block.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using testing::env_of;
using testing::TempDir;
using Dirs = std::vector<std::string>;

// Only pieces that begin with '/' are kept, and blanks are not trimmed: " /a" counts as relative
// and is dropped, while "/b " is kept with its blank. Empty pieces vanish, and a repeated
// directory stays repeated.
TEST(SplitAbsoluteDirs, KeepsAbsolutePiecesUntrimmed) {
  const struct {
    const char* text;
    Dirs dirs;
  } cases[] = {
      {"", {}},
      {"/etc/xdg", {"/etc/xdg"}},
      {":relative::/etc/xdg/:/etc/xdg", {"/etc/xdg/", "/etc/xdg"}},
      {" /a:/b :./c:~/d", {"/b "}},
      {"/a:/a", {"/a", "/a"}},
      {":::", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_absolute_dirs(c.text), c.dirs) << c.text;
}

// The user directory is XDG_CONFIG_HOME when it is absolute, otherwise an absolute HOME plus
// ".config" (a trailing slash on HOME is not doubled), otherwise none. The system directories are
// the absolute pieces of XDG_CONFIG_DIRS, or /etc/xdg when there are none. Repeats are judged
// after '.', doubled and trailing slashes are set aside, keeping the first spelling:
// "/etc//./xdg/" hides a later "/etc/xdg". Case still counts, so "/Etc/xdg" and "/etc/xdg" are
// both kept.
TEST(KioslavercDirs, UserDirectoryThenSystemDirectoriesWithoutRepeats) {
  const struct {
    std::vector<std::string> env;
    Dirs dirs;
  } cases[] = {
      {{"XDG_CONFIG_HOME=/xdg/home", "HOME=/home/u"}, {"/xdg/home", "/etc/xdg"}},
      {{"XDG_CONFIG_HOME=relative", "HOME=/home/u"}, {"/home/u/.config", "/etc/xdg"}},
      {{"XDG_CONFIG_HOME=", "HOME=/home/u/"}, {"/home/u/.config", "/etc/xdg"}},
      {{"XDG_CONFIG_HOME=relative"}, {"/etc/xdg"}},
      {{"HOME="}, {"/etc/xdg"}},
      {{"HOME=home/u"}, {"/etc/xdg"}},
      {{}, {"/etc/xdg"}},
      {{"HOME=/h", "XDG_CONFIG_DIRS=:relative::/etc/xdg/:/etc/xdg"}, {"/h/.config", "/etc/xdg/"}},
      {{"HOME=/h", "XDG_CONFIG_DIRS=relative:also/relative"}, {"/h/.config", "/etc/xdg"}},
      {{"HOME=/h", "XDG_CONFIG_DIRS="}, {"/h/.config", "/etc/xdg"}},
      {{"HOME=/h", "XDG_CONFIG_DIRS=/a:/b:/a/:/b/."}, {"/h/.config", "/a", "/b"}},
      {{"XDG_CONFIG_HOME=/etc/xdg"}, {"/etc/xdg"}},
      {{"XDG_CONFIG_HOME=/etc//./xdg/", "XDG_CONFIG_DIRS=/etc/xdg:/usr/etc/xdg"}, {"/etc//./xdg/", "/usr/etc/xdg"}},
      {{"XDG_CONFIG_HOME=/usr/../etc/xdg"}, {"/usr/../etc/xdg", "/etc/xdg"}},  // ".." is not resolved
      {{"XDG_CONFIG_HOME=/", "XDG_CONFIG_DIRS=//:/./"}, {"/"}},
      {{"XDG_CONFIG_HOME=/Etc/xdg"}, {"/Etc/xdg", "/etc/xdg"}},
      {{"XDG_CONFIG_HOME=/h\xff", "XDG_CONFIG_DIRS=/h\xff/:/h\xfe"}, {"/h\xff", "/h\xfe"}},  // bytes kept as they are
  };
  for (const auto& c : cases) {
    // The environment is joined into one text only for the failure message.
    std::string shown;
    for (const auto& e : c.env) shown += e + "; ";
    EXPECT_EQ(kioslaverc_dirs(env_of(c.env)), c.dirs) << shown;
  }
}

// The scan of one text held in memory.
KioslavercScan scan_one(const std::string& text) {
  // The path only labels the text in the scan and in any error.
  const KioslavercText files[] = {{"/mem/kioslaverc", text}};
  auto scan = scan_kioslaverc_texts(files);
  EXPECT_TRUE(scan.has_value()) << text << ": " << (scan ? "" : scan.error().to_string());
  // A failure has already marked the test as failed above; an empty scan is returned so that the
  // caller's checks still run.
  return scan ? std::move(*scan) : KioslavercScan{};
}

// With the defaults, entry("v") is a plain value that is neither locked nor expanded; std::nullopt
// stands for a deleted key.
KioslavercEntry entry(std::optional<std::string> value, bool immutable = false, bool expand = false) {
  return KioslavercEntry{std::move(value), immutable, expand};
}
using Entries = KioslavercGroup::Entries;

// group_seen tells whether a "[Proxy Settings]" header was met, and sealed whether the group is
// locked as a whole. Entries read while a group lock or file lock is in force are marked
// immutable. Keys read before any header belong to no group, so they add nothing even when the
// group appears later.
TEST(ScanKioslavercText, HeadersSelectAndLockTheGroup) {
  const struct {
    const char* name;
    std::string text;
    Entries entries;
    bool group_seen;
    bool sealed;
  } cases[] = {
      {"the group", "[Proxy Settings]\nProxyType=1\n", {{"ProxyType", entry("1", false, false)}}, true, false},
      {"name is case-sensitive", "[proxy settings]\nProxyType=1\n", {}, false, false},
      {"blanks inside the brackets count", "[ Proxy Settings ]\nProxyType=1\n", {}, false, false},
      {"indented header", "  [Proxy Settings]  \nProxyType=1\n", {{"ProxyType", entry("1", false, false)}}, true,
       false},
      {"text after the last bracket is ignored", "[Proxy Settings] x\nProxyType=1\n",
       {{"ProxyType", entry("1", false, false)}}, true, false},
      {"escaped segment", "[Proxy\\sSettings]\nProxyType=1\n", {{"ProxyType", entry("1", false, false)}}, true,
       false},
      {"escaped segment is trimmed first", "[ Proxy\\sSettings\t]\nProxyType=1\n",
       {{"ProxyType", entry("1", false, false)}}, true, false},
      {"two segments are another group", "[Proxy][Settings]\nProxyType=1\n", {}, false, false},
      {"an empty first segment adds nothing", "[][Proxy Settings]\nProxyType=1\n",
       {{"ProxyType", entry("1", false, false)}}, true, false},
      {"group lock", "[Proxy Settings][$i]\nProxyType=1\n", {{"ProxyType", entry("1", true, false)}}, true, true},
      {"group lock only at line end", "[Proxy Settings][$i][x]\nProxyType=1\n", {}, false, false},
      {"lock marker first is a name segment", "[$i][Proxy Settings]\nProxyType=1\n", {}, false, false},
      {"file lock makes the unnamed group current and locks later groups",
       "[$i]\nProxyType=1\n[Proxy Settings]\nhttpProxy=a\n", {{"httpProxy", entry("a", true, false)}}, true, true},
      {"file lock with an empty segment", "[][$i]\n[Proxy Settings]\nhttpProxy=a\n",
       {{"httpProxy", entry("a", true, false)}}, true, true},
      {"file lock over another group does not seal", "[$i]\n[Other]\nk=v\n", {}, false, false},
      {"group left and entered again",
       "[Proxy Settings]\nA=1\n[Other]\nB=2\n[Proxy Settings]\nC=3\n",
       {{"A", entry("1", false, false)}, {"C", entry("3", false, false)}}, true, false},
      {"a second plain header lifts the group lock for its lines",
       "[Proxy Settings][$i]\nA=1\n[Proxy Settings]\nB=2\n",
       {{"A", entry("1", true, false)}, {"B", entry("2", false, false)}}, true, true},
      {"malformed later segment keeps the current group",
       "[Other]\n[Proxy Settings][x\nk=v\n[Proxy Settings]\n[Other][\nm=w\n", {{"m", entry("w", false, false)}}, true,
       false},
      {"malformed header drops the group marker but not the file lock",
       "[Proxy Settings][$i]\nA=1\n[Proxy Settings][x\nB=2\n",
       {{"A", entry("1", true, false)}, {"B", entry("2", false, false)}}, true, true},
      {"malformed header under a file lock", "[$i]\n[Proxy Settings]\n[a][b\nB=2\n",
       {{"B", entry("2", true, false)}}, true, true},
      {"keys before any header count for no group", "ProxyType=1\n[Proxy Settings]\n", {}, true, false},
  };
  for (const auto& c : cases) {
    const KioslavercScan scan = scan_one(c.text);
    EXPECT_EQ(scan.group.entries, c.entries) << c.name;
    EXPECT_EQ(scan.group_seen, c.group_seen) << c.name;
    EXPECT_EQ(scan.group.sealed, c.sealed) << c.name;
    // Every case here is a single text, so files_read is always 1.
    EXPECT_EQ(scan.files_read, 1u) << c.name;
  }
}

// The flags in "[$...]" combine: d deletes, i locks, e marks the value for expansion. The order of
// the letters matters, since "[$di]" only deletes while "[$id]" also locks the deleted key.
TEST(ScanKioslavercText, KeyLines) {
  const struct {
    const char* name;
    std::string lines;
    Entries entries;
  } cases[] = {
      {"value trimmed then unescaped", "k =  \\sa b\\s \t", {{"k", entry(" a b ", false, false)}}},
      {"'=' in the value", "Proxy Config Script=http://h/p?a=b", {{"Proxy Config Script", entry("http://h/p?a=b")}}},
      {"empty value", "k=", {{"k", entry("", false, false)}}},
      {"line without '=' is ignored", "httpProxy\nk=v", {{"k", entry("v")}}},
      {"deletion without '='", "httpProxy=a\nhttpProxy[$d]", {{"httpProxy", entry(std::nullopt)}}},
      {"deletion with '=' drops the value", "httpProxy[$d]=b", {{"httpProxy", entry(std::nullopt)}}},
      {"immutable within one file", "ProxyType[$i]=1\nProxyType=2", {{"ProxyType", entry("1", true, false)}}},
      {"[$di] deletes and stays mutable", "k[$di]\nk=later", {{"k", entry("later")}}},
      {"[$id] deletes and locks", "k[$id]\nk=later", {{"k", entry(std::nullopt, true, false)}}},
      {"expansion flag", "httpProxy[$e]=$PROXY", {{"httpProxy", entry("$PROXY", false, true)}}},
      {"blank before the flags stays in the key", "httpProxy [$e]=x", {{"httpProxy ", entry("x", false, true)}}},
      {"locale suffix is a key of its own", "httpProxy[de]=x", {{"httpProxy[de]", entry("x")}}},
      {"comments, blank lines and CRLF", "# c\r\n\r\n  # d\r\nk=v\r\n", {{"k", entry("v")}}},
      {"unknown escape keeps the text", "k=a\\qb\\s", {{"k", entry("a\\qb\\s")}}},
      {"invalid escaped byte", "k=\\xE9", {{"k", entry("\uFFFD")}}},
  };
  for (const auto& c : cases) {
    // Each case is put under a "[Proxy Settings]" header and ended with a newline.
    const KioslavercScan scan = scan_one("[Proxy Settings]\n" + c.lines + "\n");
    EXPECT_EQ(scan.group.entries, c.entries) << c.name;
  }
}

// The later text overrides httpProxy, and its ftpProxy[$d] turns the earlier value into a deleted
// entry. ProxyType, set only in the first text, survives.
TEST(ScanKioslavercTexts, FilesMergeLowestPriorityFirst) {
  const KioslavercText stack[] = {
      {"/sys/kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=sys\nftpProxy=sys-ftp\n"},
      {"/user/kioslaverc", "[Proxy Settings]\nhttpProxy=user\nftpProxy[$d]\n"},
  };
  const auto scan = scan_kioslaverc_texts(stack);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->files_read, 2u);
  EXPECT_TRUE(scan->group_seen);
  const Entries expected = {{"ProxyType", entry("1")}, {"httpProxy", entry("user")}, {"ftpProxy", entry(std::nullopt)}};
  EXPECT_EQ(scan->group.entries, expected);
}

// The first text's file lock ends the walk, so the second text is never parsed and files_read
// stays 1. On its own, the second text would be refused for its empty key.
TEST(ScanKioslavercTexts, AFileLockStopsBeforeFilesOfHigherPriority) {
  const KioslavercText stack[] = {
      {"/sys/kioslaverc", "[$i]\n[Proxy Settings]\nProxyType=0\n"},
      {"/user/kioslaverc", "=never parsed\n"},
  };
  const auto scan = scan_kioslaverc_texts(stack);
  ASSERT_TRUE(scan.has_value()) << scan.error().to_string();
  EXPECT_EQ(scan->files_read, 1u);
  EXPECT_EQ(scan->group.entries, (Entries{{"ProxyType", entry("0", true, false)}}));
}

// Each bad text comes second, after a valid one, so the error names that text's path. A parse
// fault carries invalid_argument and the ini_refusal message under "parsing PATH"; bad UTF-8
// carries illegal_byte_sequence under "reading PATH". A path byte that is not UTF-8 is shown as
// U+FFFD, and to_string gives the context alone.
TEST(ScanKioslavercTexts, RefusedTextsNameTheirPath) {
  const struct {
    std::string path;
    std::string bytes;
    std::string context;
    std::errc code;
    std::string message;
  } cases[] = {
      {"/u/kioslaverc", "[Proxy Settings]\n=value\n", "parsing /u/kioslaverc", std::errc::invalid_argument,
       "line 2:1: Key cannot be empty"},
      {"/u/kioslaverc", "[Proxy Settings\n", "parsing /u/kioslaverc", std::errc::invalid_argument,
       "line 1: Found opening bracket for section name but no closing bracket"},
      {"/u/kioslaverc", "[Proxy Settings]\nk=caf\xe9\n", "reading /u/kioslaverc", std::errc::illegal_byte_sequence,
       "stream did not contain valid UTF-8"},
      {"/h\xff/kioslaverc", "=x", "parsing /h\uFFFD/kioslaverc", std::errc::invalid_argument,
       "line 1:1: Key cannot be empty"},
  };
  for (const auto& c : cases) {
    const KioslavercText stack[] = {{"/sys/kioslaverc", "[Proxy Settings]\nProxyType=1\n"}, {c.path, c.bytes}};
    const auto scan = scan_kioslaverc_texts(stack);
    ASSERT_FALSE(scan.has_value()) << c.context;
    const auto* io = scan.error().get<errors::Io>();
    ASSERT_NE(io, nullptr) << debug_string(scan.error());
    EXPECT_EQ(io->context, c.context);
    EXPECT_EQ(io->source, std::make_error_code(c.code)) << c.context;
    EXPECT_EQ(io->source_message, c.message) << c.context;
    EXPECT_EQ(scan.error().to_string(), c.context);
  }
}

// kioslaverc files in real directories: a user directory and two system directories,
// `high` listed before `low` in XDG_CONFIG_DIRS. The walk reads low, high, user.
class KioslavercFiles : public ::testing::Test {
 protected:
  // XDG_CONFIG_DIRS lists high before low. HOME plays no part here, because XDG_CONFIG_HOME is
  // absolute.
  SystemEnv env() const {
    return env_of({"XDG_CONFIG_HOME=" + (tmp_ / "user"), "XDG_CONFIG_DIRS=" + (tmp_ / "high") + ":" + (tmp_ / "low"),
                   "HOME=/nonexistent"});
  }
  void write(const char* dir, const std::string& text) const { tmp_.write(std::string(dir) + "/kioslaverc", text); }
  // A failure marks the test as failed, and an empty scan is still returned, so tests can compare
  // the result with KioslavercScan{}.
  KioslavercScan scan_ok() const {
    auto scan = scan_kioslaverc(env());
    EXPECT_TRUE(scan.has_value()) << (scan ? "" : debug_string(scan.error()));
    return scan ? std::move(*scan) : KioslavercScan{};
  }

  TempDir tmp_;
};

// Missing files, and directories that hold no kioslaverc (a kioslaverc.d directory does not
// count), both give the empty scan: nothing read and no group seen.
TEST_F(KioslavercFiles, NoFileAnywhere) {
  EXPECT_EQ(scan_ok(), KioslavercScan{});
  tmp_.mkdir("user");
  tmp_.mkdir("high/kioslaverc.d");
  EXPECT_EQ(scan_ok(), KioslavercScan{});
}

// The files are read low, high, user. ProxyType from user overrides low's, httpProxy from high
// overrides low's, ftpProxy survives from low, high's [$d] deletes NoProxyFor, and user adds
// socksProxy.
TEST_F(KioslavercFiles, ThreeFilesMergeUserLast) {
  write("low", "[Proxy Settings]\nProxyType=2\nhttpProxy=low\nftpProxy=low-ftp\nNoProxyFor=low.lan\n");
  write("high", "[Other]\nk=v\n[Proxy Settings]\nhttpProxy=high\nNoProxyFor[$d]\n");
  write("user", "[Proxy Settings]\nProxyType=1\nsocksProxy=user-socks\n");
  const KioslavercScan scan = scan_ok();
  EXPECT_EQ(scan.files_read, 3u);
  EXPECT_TRUE(scan.group_seen);
  const Entries expected = {{"ProxyType", entry("1")},
                            {"httpProxy", entry("high")},
                            {"ftpProxy", entry("low-ftp")},
                            {"NoProxyFor", entry(std::nullopt)},
                            {"socksProxy", entry("user-socks")}};
  EXPECT_EQ(scan.group.entries, expected);
  EXPECT_FALSE(scan.group.sealed);
}

// A file counts in files_read once it is read, even when it is empty or has no proxy group.
TEST_F(KioslavercFiles, FilesWithoutTheGroupStillCount) {
  write("low", "[General]\nx=1\n");
  write("user", "");
  const KioslavercScan scan = scan_ok();
  EXPECT_EQ(scan.files_read, 2u);
  EXPECT_FALSE(scan.group_seen);
  EXPECT_TRUE(scan.group.entries.empty());
}

// A group lock in the lowest file seals the group: the user file is still read (files_read is 2),
// but its keys neither override nor add, so ftpProxy is absent.
TEST_F(KioslavercFiles, LockedSystemGroupIgnoresEveryUserKey) {
  write("low", "[Proxy Settings][$i]\nProxyType=1\nhttpProxy=sys\n");
  write("user", "[Proxy Settings]\nProxyType=0\nhttpProxy=user\nftpProxy=user-ftp\n");
  const KioslavercScan scan = scan_ok();
  EXPECT_EQ(scan.files_read, 2u);
  EXPECT_TRUE(scan.group.sealed);
  const Entries expected = {{"ProxyType", entry("1", true, false)}, {"httpProxy", entry("sys", true, false)}};
  EXPECT_EQ(scan.group.entries, expected);
}

// A lock on one key holds only that key: ProxyType stays 1, while the user file's [$d] still
// deletes httpProxy.
TEST_F(KioslavercFiles, ImmutableKeyInTheSystemFileSurvivesTheUserFile) {
  write("low", "[Proxy Settings]\nProxyType[$i]=1\nhttpProxy=sys\n");
  write("user", "[Proxy Settings]\nProxyType=0\nhttpProxy[$d]\n");
  const KioslavercScan scan = scan_ok();
  const Entries expected = {{"ProxyType", entry("1", true, false)}, {"httpProxy", entry(std::nullopt)}};
  EXPECT_EQ(scan.group.entries, expected);
}

// The [$d] in high deletes httpProxy, and a later file may set it again. The [$id] also locks
// ftpProxy, so it stays deleted despite the user file.
TEST_F(KioslavercFiles, DeletedKeyMayBeSetAgainByALaterFile) {
  write("low", "[Proxy Settings]\nhttpProxy=low\n");
  write("high", "[Proxy Settings]\nhttpProxy[$d]\nftpProxy[$id]\n");
  write("user", "[Proxy Settings]\nhttpProxy=user\nftpProxy=user\n");
  const KioslavercScan scan = scan_ok();
  const Entries expected = {{"httpProxy", entry("user")}, {"ftpProxy", entry(std::nullopt, true, false)}};
  EXPECT_EQ(scan.group.entries, expected);
}

// The file lock in high ends the walk before the user file, whose empty key would otherwise fail
// the scan. Low's httpProxy stays, and ProxyType from high is locked.
TEST_F(KioslavercFiles, FileLockInASystemFileLeavesTheUserFileUnread) {
  write("low", "[Proxy Settings]\nhttpProxy=low\n");
  write("high", "[$i]\n[Proxy Settings]\nProxyType=1\n");
  write("user", "=this file would be refused if it were read\n");
  const KioslavercScan scan = scan_ok();
  EXPECT_EQ(scan.files_read, 2u);
  const Entries expected = {{"httpProxy", entry("low")}, {"ProxyType", entry("1", true, false)}};
  EXPECT_EQ(scan.group.entries, expected);
}

// The same directory is named three times, with a trailing slash and with "//./"; its file is read
// only once.
TEST_F(KioslavercFiles, EqualDirectoriesAreReadOnce) {
  const SystemEnv twice = env_of({"XDG_CONFIG_HOME=" + (tmp_ / "user"),
                                  "XDG_CONFIG_DIRS=" + (tmp_ / "user/") + ":" + tmp_.path() + "//./user"});
  write("user", "[Proxy Settings]\nProxyType=3\n");
  const auto scan = scan_kioslaverc(twice);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->files_read, 1u);
}

// A regular file named low, where a directory is expected, is skipped like a missing directory, so
// only the user file is read.
TEST_F(KioslavercFiles, AFileInPlaceOfADirectoryCountsAsNoFile) {
  tmp_.write("low", "not a directory");
  write("user", "[Proxy Settings]\nProxyType=1\n");
  const KioslavercScan scan = scan_ok();
  EXPECT_EQ(scan.files_read, 1u);
}

// Each case turns low/kioslaverc into something that cannot be read or parsed. The failure of this
// system file fails the whole scan even though the user file is fine, and the error names the
// path. A directory gives EISDIR and a FIFO gives EINVAL, both with an empty message. The parse
// fault is at column 2 because a blank comes before the '='.
TEST_F(KioslavercFiles, UnreadableFilesFailTheRead) {
  write("user", "[Proxy Settings]\nProxyType=1\n");
  const std::string low = tmp_ / "low/kioslaverc";
  const struct {
    const char* name;
    void (*make)(const TempDir&);
    std::string context;
    std::error_code source;
    std::string message;
  } cases[] = {
      {"directory", [](const TempDir& t) { t.mkdir("low/kioslaverc"); }, "reading " + low,
       std::error_code(EISDIR, std::generic_category()), ""},
      {"FIFO", [](const TempDir& t) { t.mkfifo("low/kioslaverc"); }, "reading " + low,
       std::error_code(EINVAL, std::generic_category()), ""},
      {"not UTF-8", [](const TempDir& t) { t.write("low/kioslaverc", "[Proxy Settings]\nhttpProxy=\xc0\xaf\n"); },
       "reading " + low, std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"},
      {"empty key", [](const TempDir& t) { t.write("low/kioslaverc", "[Proxy Settings]\n\n = x\n"); },
       "parsing " + low, std::make_error_code(std::errc::invalid_argument), "line 3:2: Key cannot be empty"},
  };
  for (const auto& c : cases) {
    // Low is removed first so that each case starts with nothing there.
    std::filesystem::remove_all(tmp_ / "low");
    c.make(tmp_);
    const auto scan = scan_kioslaverc(env());
    ASSERT_FALSE(scan.has_value()) << c.name;
    const auto* io = scan.error().get<errors::Io>();
    ASSERT_NE(io, nullptr) << c.name;
    EXPECT_EQ(io->context, c.context) << c.name;
    EXPECT_EQ(io->source, c.source) << c.name << ": " << io->source.message();
    EXPECT_EQ(io->source_message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace corvane
