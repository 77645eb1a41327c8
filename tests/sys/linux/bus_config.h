// Test support: the configuration of a private session bus (dbus-daemon listening on its
// own socket, with a policy that lets anything through).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::testing {

// With `services`, the bus activates the services described in that directory.
inline std::string bus_config(const std::filesystem::path& socket,
                              const std::optional<std::filesystem::path>& services = std::nullopt) {
  const std::string service_dir = services ? "\n  <servicedir>" + services->string() + "</servicedir>" : "";
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>)" + service_dir + R"(
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace corvane::testing
