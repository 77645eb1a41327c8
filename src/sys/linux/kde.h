// Finding and scanning the KDE file kioslaverc: the directories that may hold it, and the
// merge of the "Proxy Settings" group of every file found, lowest priority first.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "sys/linux/kioslaverc_group.h"
#include "system_env.h"

namespace corvane {

// The directories that may hold a kioslaverc, highest priority first: the user's
// configuration directory (XDG_CONFIG_HOME when absolute, else $HOME/.config), then each
// absolute directory of XDG_CONFIG_DIRS (default "/etc/xdg") that is not equal, component
// by component, to one already listed. Never empty.
std::vector<std::string> kioslaverc_dirs(const SystemEnv& env);

// The pieces of a ':'-separated list that begin with '/', untrimmed; empty and relative
// pieces are dropped.
std::vector<std::string> split_absolute_dirs(std::string_view text);

// The outcome of a scan.
struct KioslavercScan {
  std::size_t files_read = 0;  // files read and accepted
  bool group_seen = false;     // one of them held a well-formed "Proxy Settings" header
  KioslavercGroup group;

  friend bool operator==(const KioslavercScan&, const KioslavercScan&) = default;
};

// Reads every kioslaverc of kioslaverc_dirs, from the last directory to the first, and
// merges them. A missing file is skipped. Any other failure to read a file, a file that
// is not UTF-8 included, is an Io error "reading {path}"; a file the INI check refuses is
// an Io error "parsing {path}" whose source carries the refusal. A file that holds a file
// lock marker ("[$i]" before any group) ends the walk: files of higher priority are not read.
std::expected<KioslavercScan, Error> scan_kioslaverc(const SystemEnv& env);

// One file's text as scan_kioslaverc reads it from disk.
struct KioslavercText {
  std::string path;   // shown in error messages, bytes that are not UTF-8 as U+FFFD
  std::string bytes;  // the whole content
};

// The same scan over texts held in memory, lowest priority first.
std::expected<KioslavercScan, Error> scan_kioslaverc_texts(std::span<const KioslavercText> files);

// Checks and merges one file into `scan`: the UTF-8 check ("reading"), the INI check
// ("parsing"), then the scan. Returns whether the file held a file lock marker.
std::expected<bool, Error> scan_kioslaverc_file(KioslavercScan& scan, std::string_view path,
                                                std::string_view bytes);

}  // namespace corvane
