// kioslaverc texts scanned and interpreted: a store result or an error, and no piece of a
// planted password in the error's texts or in the rendering of the result.
//
// The text holds up to three files, lowest priority first, separated by 0x1C. The
// environment holds the variable P, whose value is the whole text up to its first NUL, so
// that the environment mode (ProxyType 4, whose keys name variables) reads the planted
// credentials as well. Variant bit 0 sets REQUEST_METHOD, arming the CGI guard.
//
// A PAC URL ("Proxy Config Script") shows what its URL parser makes of it: the user
// information it finds is masked, the rest is masked as text. So a password planted there
// is checked only when "://" comes before it in the value: then it stands in the
// authority, as planted passwords hold no '/', '?', '#' or '\\'. Without "://" the URL
// parser may read the text as a path, and a local file path ("/...") is no URL at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "source.h"
#include "sys/linux/kde.h"
#include "sys/linux/kioslaverc.h"
#include "system_env.h"

namespace {

// Whether the planted password stands in a "Proxy Config Script" value that is a file
// path or holds no "://" before it.
bool in_pac_value_without_authority(const corvane::fuzz::Input& input) {
  const std::string_view text = input.text;
  const std::size_t at = text.find(input.password);
  const std::size_t line = text.rfind('\n', at);
  std::string_view start = text.substr(line == std::string_view::npos ? 0 : line + 1);
  while (!start.empty() && (start.front() == ' ' || start.front() == '\t')) start.remove_prefix(1);
  if (!start.starts_with("Proxy Config Script")) return false;
  const std::size_t eq = start.find('=');
  if (eq == std::string_view::npos) return false;
  const std::size_t value = static_cast<std::size_t>(start.data() - text.data()) + eq + 1;
  if (at < value) return true;
  const std::string_view before = text.substr(value, at - value);
  const std::size_t first = before.find_first_not_of(" \t");
  return (first != std::string_view::npos && before[first] == '/') || before.find("://") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  // A value ends at its line; a ',' splits a bypass list into entries of their own; the
  // variable P ends at a NUL. No backslash before the password: an escape such as "\x"
  // would take the separator with it.
  fuzz::Input input = fuzz::read_input(data, size, {.password_excludes = std::string_view("\n\r,\x1c/?#\\\0", 10), .prefix_excludes = "\\"});
  if (!input.password.empty() && in_pac_value_without_authority(input)) input.password.clear();

  std::vector<KioslavercText> files;
  std::string_view rest = input.text;
  for (int i = 0; i < 3; ++i) {
    const std::size_t cut = i == 2 ? std::string_view::npos : rest.find('\x1c');
    files.push_back({"/etc/xdg/kioslaverc", std::string(rest.substr(0, cut))});
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }

  const std::string p = "P=" + input.text;  // a C string: it ends at the first NUL
  std::vector<const char*> block = {p.c_str(), "HOME=/nonexistent"};
  if (input.variant & 1u) block.push_back("REQUEST_METHOD=GET");
  block.push_back(nullptr);
  const SystemEnv env = SystemEnv::from_block(block.data());

  const auto scan = scan_kioslaverc_texts(files);
  if (!scan) {
    fuzz::check_shown(input, scan.error().to_string(), "scan error text");
    fuzz::check_shown(input, debug_string(scan.error()), "debug rendering of the scan error");
    return 0;
  }
  const auto result = kioslaverc_store_result(*scan, env);
  if (!result) {
    fuzz::check_shown(input, result.error().to_string(), "error text");
    fuzz::check_shown(input, debug_string(result.error()), "debug rendering of the error");
    return 0;
  }
  fuzz::check_shown(input, debug_string(*result), "debug rendering of the store result");
  return 0;
}
