// Runs one GLib-backed operation in a process of its own and prints what it gave, for the
// tests of the GLib table and the GSettings and portal readers. GLib keeps state per
// process (the settings backend, the session bus connection, the loaded table), so each
// case gets a fresh process with the environment the test chose.
//
//   gio_helper [--drop-privileges] COMMAND [ARGS...]
//
// --drop-privileges: when run as root, become the unprivileged user 65534 first, so that
// file permissions apply (a read-only settings directory then locks every key).
#include <grp.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/linux/gio_dl.h"
#include "sys/linux/gsettings.h"
#include "sys/linux/portal.h"
#include "sys/linux/read_linux.h"
#include "util/debug.h"

namespace {

using corvane::GioTable;

int usage() {
  std::fputs("usage: gio_helper [--drop-privileges] table | table-race N | gsettings | snapshot |\n"
             "       portal SANDBOX | linux | linux-as SANDBOX DESKTOP\n", stderr);
  return 2;
}

const char* presence(const GioTable* t) { return t ? "present" : "absent"; }

// Asks for the table twice.
int cmd_table() {
  const GioTable* first = GioTable::get();
  const GioTable* second = GioTable::get();
  std::printf("first: %s\nsecond: %s\nsame: %s\n", presence(first), presence(second),
              first == second ? "yes" : "no");
  return 0;
}

// N threads released together ask for the table for the first time.
int cmd_table_race(int n) {
  std::vector<const GioTable*> seen(static_cast<std::size_t>(n));
  std::barrier start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(i)] = GioTable::get();
    });
  }
  for (auto& t : threads) t.join();
  bool same = true;
  for (const GioTable* t : seen) same = same && t == seen.front();
  std::printf("table: %s\nsame: %s\n", presence(seen.front()), same ? "yes" : "no");
  return 0;
}

// The GNOME store's answer, or its error.
int cmd_gsettings() {
  auto r = corvane::read_gsettings();
  if (r) {
    std::printf("%s\n", corvane::debug_string(*r).c_str());
  } else {
    std::printf("error: %s\n", corvane::debug_string(r.error()).c_str());
  }
  return 0;
}

// The keys as read, or "missing".
int cmd_snapshot() {
  auto s = corvane::read_gsettings_snapshot();
  std::printf("%s\n", s ? corvane::debug_string(*s).c_str() : "missing");
  return 0;
}

// A configuration without its capture time, or the error with its display text.
void print_config(const std::expected<corvane::ProxyConfig, corvane::Error>& r) {
  using namespace corvane;
  if (!r) {
    std::printf("error: %s\ntext: %s\n", debug_string(r.error()).c_str(), r.error().to_string().c_str());
    return;
  }
  std::printf("effective: %s\nsources: %s\nfallbacks: %s\n", debug_string(r->effective).c_str(),
              debug::list(r->sources, [](const SourceEntry& e) { return debug_string(e); }).c_str(),
              debug::list(r->fallbacks, [](Source f) { return std::string(name(f)); }).c_str());
}

std::optional<corvane::Sandbox> sandbox_named(std::string_view n) {
  using corvane::Sandbox;
  if (n == "unsandboxed") return Sandbox::unsandboxed();
  if (n == "flatpak") return Sandbox::flatpak(false);
  if (n == "flatpak-dconf") return Sandbox::flatpak(true);
  if (n == "snap") return Sandbox::snap();
  return std::nullopt;
}

std::optional<corvane::Desktop> desktop_named(std::string_view n) {
  using corvane::Desktop;
  if (n == "gnome") return Desktop::Gnome;
  if (n == "kde") return Desktop::Kde;
  if (n == "other") return Desktop::Other;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--drop-privileges") == 0) {
    ++i;
    if (geteuid() == 0) {
      gid_t nobody = 65534;
      if (setgroups(1, &nobody) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        std::perror("dropping privileges");
        return 3;
      }
    }
  }
  if (i >= argc) return usage();
  std::string_view cmd = argv[i++];
  if (cmd == "table") return cmd_table();
  if (cmd == "gsettings") return cmd_gsettings();
  if (cmd == "snapshot") return cmd_snapshot();
  if (cmd == "portal" && i < argc) {
    auto sandbox = sandbox_named(argv[i]);
    if (!sandbox) return usage();
    print_config(corvane::read_portal(*sandbox));
    return 0;
  }
  if (cmd == "linux") {
    print_config(corvane::read_linux(corvane::SystemEnv::capture()));
    return 0;
  }
  if (cmd == "linux-as" && i + 1 < argc) {
    auto sandbox = sandbox_named(argv[i]);
    auto desktop = desktop_named(argv[i + 1]);
    if (!sandbox || !desktop) return usage();
    print_config(corvane::read_linux_as(*sandbox, *desktop, corvane::SystemEnv::capture()));
    return 0;
  }
  if (cmd == "table-race" && i < argc) return cmd_table_race(std::atoi(argv[i]));
  return usage();
}
