// Test support: the configuration of a private session bus (dbus-daemon listening on its
// own socket, with a policy that lets anything through), filled in from the template that
// the Python tests use too.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::testing {

// With `services`, the bus activates the services described in that directory.
inline std::string bus_config(const std::filesystem::path& socket,
                              const std::optional<std::filesystem::path>& services = std::nullopt) {
  std::ifstream in(CORVANE_PRIVATE_BUS_TEMPLATE);
  if (!in) throw std::runtime_error("cannot read " CORVANE_PRIVATE_BUS_TEMPLATE);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto fill = [&text](std::string_view name, const std::string& value) {
    const std::size_t at = text.find(name);
    if (at == std::string::npos) throw std::runtime_error("no " + std::string(name) + " in the bus template");
    text.replace(at, name.size(), value);
  };
  fill("@SOCKET@", socket.string());
  if (services) {
    fill("@SERVICES@", services->string());
  } else {
    const std::size_t at = text.find("@SERVICES@");
    if (at == std::string::npos) throw std::runtime_error("no @SERVICES@ in the bus template");
    const std::size_t start = text.rfind('\n', at) + 1;
    text.erase(start, text.find('\n', at) + 1 - start);
  }
  return text;
}

}  // namespace corvane::testing
