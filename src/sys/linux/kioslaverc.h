// Turning the merged "Proxy Settings" group of kioslaverc into a configuration mode. The
// key ProxyType chooses the mode: 0 direct, 1 manual, 2 a PAC file, 3 automatic
// discovery, 4 manual with the proxies taken from environment variables named by the keys.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "error.h"
#include "source.h"
#include "sys/linux/kde.h"
#include "sys/linux/kioslaverc_group.h"
#include "system_env.h"

namespace corvane {

// Scans the kioslaverc files of `env` and interprets them: Missing when no file was read,
// Unconfigured when none held a "Proxy Settings" header, otherwise interpret_kioslaverc.
std::expected<StoreResult, Error> read_kioslaverc(const SystemEnv& env);

// The same decision on a scan already made (of files or of texts in memory).
std::expected<StoreResult, Error> kioslaverc_store_result(const KioslavercScan& scan, const SystemEnv& env);

// Unconfigured when the group holds no ProxyType, or holds it deleted; otherwise
// kioslaverc_to_mode. Unusable values travel as rejected values in the mode; the only
// failures are an unusable "Proxy Config Script" (InvalidProxyUrl), a CGI conflict in
// the environment mode (CgiHttpProxy) and a failure of the environment reader.
std::expected<StoreResult, Error> interpret_kioslaverc(const KioslavercGroup& group, const SystemEnv& env);

// The mode and its source (Kioslaverc, or KioslavercEnv for ProxyType 4).
std::expected<StoreResult::Found, Error> kioslaverc_to_mode(const KioslavercGroup::Entries& entries,
                                                            const SystemEnv& env);

// The key's value when it is present, not deleted and not empty.
std::optional<std::string_view> kioslaverc_value(const KioslavercGroup::Entries& entries, std::string_view key);

// The key is flagged for expansion and its value holds a '$'.
bool expands_dollar(const KioslavercGroup::Entries& entries, std::string_view key);

// ReversedException: false when unset, empty, or "0", "no", "off", "false" in any ASCII
// case; true for every other value.
bool reversed_exception(const KioslavercGroup::Entries& entries);

}  // namespace corvane
