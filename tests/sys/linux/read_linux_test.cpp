/*
 * Tests the Linux proxy reading at two levels. First, desktop_config and read_desktop_stores_with
 * get canned store results, to check how the desktop orders the stores and when a failing second
 * store becomes a fallback instead of an error. Then whole readings run in a helper process
 * against real GSettings (keyfile backend) and real kioslaverc files. Desk builds a temporary home
 * and config tree and an environment that points there, and it writes settings through the
 * gsettings tool before read() runs the helper. Each helper reading returns text, which is
 * compared with config_text or error_text.
 */
#include "sys/linux/read_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "sys/linux/bus_fixture.h"
#include "sys/linux/kioslaverc.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::config_text;
using testing::Environment;
using testing::error_text;
using testing::run_helper;
using testing::TempDir;

// A manual mode with only an HTTP proxy; 80 is the port handed to parse along with the host. Each
// store's result uses a different host, so the expected order of sources can be told apart.
ProxyMode manual_http(std::string_view host) {
  return ProxyMode::manual({{ProxyKind::Http, ProxySetting::use(*ProxyEndpoint::parse(host, 80))}}, BypassRules{});
}

// The GSettings result uses host "g" and the kioslaverc results use "k" or direct, so a swapped
// order fails the comparison.
const StoreResult g_found = StoreResult::found(Source::GSettings, manual_http("g"));
const StoreResult k_found = StoreResult::found(Source::Kioslaverc, manual_http("k"));
const StoreResult k_env_found = StoreResult::found(Source::KioslavercEnv, ProxyMode::direct());
const StoreResult missing = StoreResult::missing();
const StoreResult unconfigured = StoreResult::unconfigured();

TEST(DesktopConfig, LeadingStoreFirst) {
  struct Case {
    std::string name;
    Desktop desktop;
    StoreResult g, k;
    std::optional<std::vector<SourceEntry>> sources;  // none: no configuration at all
  };
  // Two missing stores give no configuration at all, while even one unconfigured store gives an
  // empty list of sources.
  const std::vector<Case> cases = {
      {"nothing on GNOME", Desktop::Gnome, missing, missing, std::nullopt},
      {"nothing on KDE", Desktop::Kde, missing, missing, std::nullopt},
      {"an unconfigured store still exists", Desktop::Gnome, unconfigured, missing, std::vector<SourceEntry>{}},
      {"two unconfigured stores", Desktop::Other, unconfigured, unconfigured, std::vector<SourceEntry>{}},
      {"GNOME: GSettings first", Desktop::Gnome, g_found, k_found,
       std::vector<SourceEntry>{{Source::GSettings, manual_http("g")}, {Source::Kioslaverc, manual_http("k")}}},
      {"other desktops: GSettings first", Desktop::Other, g_found, k_env_found,
       std::vector<SourceEntry>{{Source::GSettings, manual_http("g")}, {Source::KioslavercEnv, ProxyMode::direct()}}},
      {"KDE: kioslaverc first", Desktop::Kde, g_found, k_found,
       std::vector<SourceEntry>{{Source::Kioslaverc, manual_http("k")}, {Source::GSettings, manual_http("g")}}},
      {"KDE: only GSettings", Desktop::Kde, g_found, unconfigured,
       std::vector<SourceEntry>{{Source::GSettings, manual_http("g")}}},
  };
  for (const Case& c : cases) {
    auto got = desktop_config(c.desktop, c.g, c.k);
    // Whether a configuration exists is checked first, because *c.sources is only valid when one
    // is expected.
    ASSERT_EQ(got.has_value(), c.sources.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->sources, *c.sources) << c.name << ": " << debug_string(*got);
    // The effective mode is the first source's mode, or direct when no store gave a mode, as in
    // "two unconfigured stores".
    EXPECT_EQ(got->effective, c.sources->empty() ? ProxyMode::direct() : c.sources->front().mode) << c.name;
    // Fallbacks are never filled here; every case in this table expects them empty.
    EXPECT_TRUE(got->fallbacks.empty());
  }
}

// A failure of the second store is swallowed only when the leading store gave a mode: that store
// then becomes missing and its source is appended to failed. Otherwise the error is returned. A
// failing leading store stops the reading before the second store is read.
TEST(ReadDesktopStores, TheSecondStoreFailsIntoFallbacksOnlyAfterALeadingMode) {
  const Error bad_url(errors::InvalidProxyUrl{"proxy.pac", UrlError::RelativeUrlWithoutBase});
  const Error io = Error::io("reading /home/u/.config/kioslaverc", std::make_error_code(std::errc::io_error));
  using R = std::expected<StoreResult, Error>;
  struct Case {
    std::string name;
    Desktop desktop;
    bool kioslaverc_allowed;
    R g, k;
    std::expected<DesktopStores, Error> expected;
    std::vector<Source> failed;
    // Expected number of calls to each reader, which shows which stores were actually read.
    int g_reads, k_reads;
  };
  // For example, "KDE, GSettings fails after a mode": kioslaverc leads with k_found, so the
  // GSettings error gives DesktopStores{missing, k_found} with failed = {GSettings}. When
  // kioslaverc is not allowed, its reader is never called and that store is missing, even on KDE.
  const std::vector<Case> cases = {
      {"GNOME, both read", Desktop::Gnome, true, g_found, k_found, DesktopStores{g_found, k_found}, {}, 1, 1},
      {"GNOME, kioslaverc fails after a mode", Desktop::Gnome, true, g_found, std::unexpected(io),
       DesktopStores{g_found, missing}, {Source::Kioslaverc}, 1, 1},
      {"GNOME, kioslaverc fails after no mode", Desktop::Gnome, true, unconfigured, std::unexpected(io),
       std::unexpected(io), {}, 1, 1},
      {"GNOME, kioslaverc fails after a missing store", Desktop::Gnome, true, missing, std::unexpected(io),
       std::unexpected(io), {}, 1, 1},
      {"GNOME, the leading store fails: the second is not read", Desktop::Gnome, true, std::unexpected(bad_url),
       k_found, std::unexpected(bad_url), {}, 1, 0},
      {"KDE, GSettings fails after a mode", Desktop::Kde, true, std::unexpected(bad_url), k_found,
       DesktopStores{missing, k_found}, {Source::GSettings}, 1, 1},
      {"KDE, kioslaverc leads and fails", Desktop::Kde, true, g_found, std::unexpected(io), std::unexpected(io), {},
       0, 1},
      {"kioslaverc not allowed is never read", Desktop::Gnome, false, g_found, std::unexpected(io),
       DesktopStores{g_found, missing}, {}, 1, 0},
      {"kioslaverc not allowed on KDE", Desktop::Kde, false, unconfigured, k_found,
       DesktopStores{unconfigured, missing}, {}, 1, 0},
  };
  for (const Case& c : cases) {
    int g_reads = 0, k_reads = 0;
    std::vector<Source> failed;
    // The lambdas capture the counters by reference and return the canned result, so every call is
    // counted.
    auto got = read_desktop_stores_with(
        c.desktop, c.kioslaverc_allowed,
        [&] {
          ++g_reads;
          return c.g;
        },
        [&] {
          ++k_reads;
          return c.k;
        },
        failed);
    // Whether a value came back is checked before the members or the error are compared.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->gsettings, c.expected->gsettings) << c.name;
      EXPECT_EQ(got->kioslaverc, c.expected->kioslaverc) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.expected.error()) << c.name;
    }
    EXPECT_EQ(failed, c.failed) << c.name;
    EXPECT_EQ(g_reads, c.g_reads) << c.name;
    EXPECT_EQ(k_reads, c.k_reads) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Whole readings in a helper process: real GSettings (keyfile backend), real kioslaverc
// files, the session environment of the test's choosing.

class Desk {
 public:
  // Creates the config and xdg directories up front, so gsettings writes and kioslaverc files have
  // a place to land.
  Desk() {
    fs::create_directories(config());
    fs::create_directories(fs::path(dir_.path()) / "xdg");
  }
  fs::path config() const { return fs::path(dir_.path()) / "config"; }

  // Starts from the inherited environment and removes the desktop, Snap and schema variables, so
  // the host session cannot sway detection. It then points HOME and the XDG directories into the
  // temporary tree and selects the keyfile GSettings backend.
  Environment env() const {
    Environment e = Environment::inherited();
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                          "SNAP", "GSETTINGS_SCHEMA_DIR", "XDG_DATA_HOME"})
      e.unset(v);
    e.set("GSETTINGS_BACKEND", "keyfile")
        .set("HOME", dir_.path())
        .set("XDG_CONFIG_HOME", config().string())
        .set("XDG_CONFIG_DIRS", (fs::path(dir_.path()) / "xdg").string())
        .set("XDG_DATA_HOME", (fs::path(dir_.path()) / "data").string());
    // Entries from set_env are applied last, in the order they were added.
    for (const auto& [k, v] : extra_) e.set(k, v);
    return e;
  }
  Desk& set_env(const std::string& k, const std::string& v) {
    extra_.emplace_back(k, v);
    return *this;
  }
  Desk& gnome() { return set_env("XDG_CURRENT_DESKTOP", "ubuntu:GNOME"); }
  Desk& kde() { return set_env("XDG_CURRENT_DESKTOP", "KDE"); }
  // XDG_DATA_DIRS points at a "no-schemas" directory that this class never creates.
  Desk& without_schemas() { return set_env("XDG_DATA_DIRS", (fs::path(dir_.path()) / "no-schemas").string()); }

  void gsettings(const std::string& schema, const std::string& key, const std::string& value) {
    // Runs the real gsettings binary with the same environment, so the keyfile it writes under the
    // temporary config is the one the helper reads.
    auto r = testing::run_process({"/usr/bin/gsettings", "set", schema, key, value}, env());
    ASSERT_TRUE(r.ok()) << r.describe();
  }
  void kioslaverc(std::string_view text) { testing::write_file(config() / "kioslaverc", text); }

  // The kioslaverc store's mode, read here (it keeps no per-process state).
  ProxyMode kioslaverc_mode() const {
    // Builds a null-terminated array of C strings as from_block expects. The pointers come from
    // entries, which must outlive block.
    std::vector<std::string> entries = env().entries();
    std::vector<const char*> block;
    for (const auto& e : entries) block.push_back(e.c_str());
    block.push_back(nullptr);
    auto r = read_kioslaverc(SystemEnv::from_block(block.data()));
    // Throws instead of using ASSERT, since gtest's fatal assertions cannot be used in a function
    // that returns a value.
    if (!r) throw std::runtime_error("kioslaverc: " + debug_string(r.error()));
    const auto* f = std::get_if<StoreResult::Found>(&r->value);
    if (f == nullptr) throw std::runtime_error("kioslaverc: " + debug_string(*r));
    return f->mode;
  }

  // With no arguments the helper is run with {"linux"}; its output comes back as text.
  std::string read(std::vector<std::string> args = {"linux"}) const { return run_helper(std::move(args), env()); }

  fs::path dir() const { return fs::path(dir_.path()); }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> extra_;
};

const char* kKdeManual = "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde-proxy:3128\n";
// The bytes 0xff 0xfe are not valid UTF-8, so reading a kioslaverc with this text fails.
const char* kNotUtf8 = "[Proxy Settings]\nProxyType=1\nhttpProxy=\xff\xfe\n";

// GSettings in manual mode with an http host and the schema's other defaults.
ProxyMode gsettings_manual(std::string_view host) {
  // These bypass flags must match what the GSettings reader produces for the schema defaults, or
  // the comparison of modes fails.
  BypassRules rules =
      parse_bypass_entries(std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}, BypassDialect::GSettings);
  rules.require_explicit_port = true;
  rules.ipv4_mapped_as_ipv4 = false;
  rules.strip_trailing_dot = false;
  rules.implicit = ImplicitBypass::Empty;
  return ProxyMode::manual({{ProxyKind::All, ProxySetting::use(*ProxyEndpoint::parse(host, 8080))}}, rules);
}

// Writes mode first and then the HTTP host, both through the gsettings tool.
void set_gsettings_manual(Desk& d, const std::string& host) {
  d.gsettings("org.gnome.system.proxy", "mode", "manual");
  d.gsettings("org.gnome.system.proxy.http", "host", host);
}

// GNOME without schemas and without a kioslaverc file leaves no store at all, which is reported as
// Unsupported.
TEST(ReadLinux, NoStoreAtAllIsUnsupported) {
  Desk d;
  d.gnome().without_schemas();
  EXPECT_EQ(d.read(), error_text(Error(errors::Unsupported{})));
}

// With schemas but no keys set, GSettings exists but is unconfigured: direct, with no sources.
TEST(ReadLinux, AnUnconfiguredStoreGivesAnEmptyConfiguration) {
  Desk d;
  d.gnome();
  EXPECT_EQ(d.read(), config_text(ProxyMode::direct(), {}));
}

TEST(ReadLinux, GnomeReadsGSettingsFirst) {
  Desk d;
  d.gnome();
  set_gsettings_manual(d, "gnome-proxy");
  d.kioslaverc(kKdeManual);
  const ProxyMode g = gsettings_manual("gnome-proxy");
  // The expected kioslaverc mode is read in this process through kioslaverc_mode, not written out
  // by hand.
  EXPECT_EQ(d.read(), config_text(g, {{Source::GSettings, g}, {Source::Kioslaverc, d.kioslaverc_mode()}}));

  // A kioslaverc that cannot be read becomes a fallback after the GSettings mode.
  d.kioslaverc(kNotUtf8);
  // The third argument lists the stores that failed.
  EXPECT_EQ(d.read(), config_text(g, {{Source::GSettings, g}}, {Source::Kioslaverc}));
}

TEST(ReadLinux, AnUnreadableKioslavercFailsTheReadingWhenGSettingsGaveNoMode) {
  Desk d;
  d.gnome();
  d.kioslaverc(kNotUtf8);
  // Only the prefix is compared, so the rest of the I/O error text is not fixed.
  EXPECT_TRUE(d.read().starts_with("error: Io {")) << d.read();
}

TEST(ReadLinux, KdeReadsKioslavercFirst) {
  Desk d;
  d.kde();
  d.kioslaverc(kKdeManual);
  set_gsettings_manual(d, "gnome-proxy");
  const ProxyMode k = d.kioslaverc_mode();
  const ProxyMode g = gsettings_manual("gnome-proxy");
  // On KDE the kioslaverc source comes first and sets the effective mode.
  EXPECT_EQ(d.read(), config_text(k, {{Source::Kioslaverc, k}, {Source::GSettings, g}}));

  // GSettings failing with an unusable PAC URL becomes a fallback.
  d.gsettings("org.gnome.system.proxy", "mode", "auto");
  d.gsettings("org.gnome.system.proxy", "autoconfig-url", "proxy.pac");
  EXPECT_EQ(d.read(), config_text(k, {{Source::Kioslaverc, k}}, {Source::GSettings}));
}

TEST(ReadLinux, AFlatpakWithDconfReadsOnlyGSettings) {
  Desk d;
  d.gnome();
  set_gsettings_manual(d, "gnome-proxy");
  d.kioslaverc(kNotUtf8);  // would be a fallback if it were read
  const ProxyMode g = gsettings_manual("gnome-proxy");
  // With the flatpak-dconf override, kioslaverc is not read on "gnome" or "other". Reading the
  // unreadable file would have added a Kioslaverc fallback.
  EXPECT_EQ(d.read({"linux-as", "flatpak-dconf", "gnome"}), config_text(g, {{Source::GSettings, g}}));
  EXPECT_EQ(d.read({"linux-as", "flatpak-dconf", "other"}), config_text(g, {{Source::GSettings, g}}));
}

TEST(ReadLinux, SandboxesWithoutTheirOwnStoresAskThePortal) {
  // A private session bus whose portal answers with the given proxy list.
  testing::SessionBus bus;
  bus.start_portal({"http=http://portal-proxy:3128"});
  Desk d;
  d.gnome().set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  set_gsettings_manual(d, "gnome-proxy");
  d.kioslaverc(kKdeManual);
  // A strictly confined Snap, found through $SNAP.
  testing::write_file(d.dir() / "snap" / "meta" / "snap.yaml", "name: app\nconfinement: strict\n");
  // SNAP is set through set_env because env() removes any inherited SNAP.
  d.set_env("SNAP", (d.dir() / "snap").string());

  const auto D = ProxySetting::disabled();
  // The bypass rules the portal reading is expected to produce: no entries and these flags.
  BypassRules none;
  none.implicit = ImplicitBypass::Empty;
  none.ipv4_mapped_as_ipv4 = false;
  none.strip_trailing_dot = false;
  const ProxyMode p = ProxyMode::manual({{ProxyKind::Http, ProxySetting::use(*ProxyEndpoint::parse("http://portal-proxy:3128", 80))},
                                         {ProxyKind::Https, D},
                                         {ProxyKind::Ftp, D},
                                         {ProxyKind::Socks, D},
                                         {ProxyKind::All, D}},
                                        none);
  const std::string portal = config_text(p, {{Source::Portal, p}});
  EXPECT_EQ(d.read(), portal);
  EXPECT_EQ(d.read({"linux-as", "flatpak-dconf", "kde"}), portal);
  EXPECT_EQ(d.read({"linux-as", "flatpak", "gnome"}), portal);
  EXPECT_EQ(d.read({"linux-as", "snap", "other"}), portal);
  // Four readings with five requests each: 20 requests recorded by the bus.
  EXPECT_EQ(bus.asked().size(), 4u * 5u);

  // Without GLib the portal cannot be reached.
  Environment env = d.env();
  // hide_glib changes only this copy of the environment, not the Desk.
  testing::hide_glib(env);
  // The error names Snap, because $SNAP points at a strictly confined snap.yaml.
  EXPECT_EQ(run_helper({"linux"}, env),
            error_text(Error::sandboxed("Snap", "GLib is not loadable",
                                        "there is no D-Bus client to reach the portal with")));
}

// Without GLib, GSettings cannot be read. With no kioslaverc file the result is Unsupported, and
// once the file exists it is the only source.
TEST(ReadLinux, WithoutGlibOnlyKioslavercRemains) {
  Desk d;
  d.gnome();
  set_gsettings_manual(d, "gnome-proxy");
  Environment env = d.env();
  testing::hide_glib(env);
  EXPECT_EQ(run_helper({"linux"}, env), error_text(Error(errors::Unsupported{})));
  d.kioslaverc(kKdeManual);
  // The environment is rebuilt and GLib hidden again, so the new file is seen under the same
  // conditions.
  env = d.env();
  testing::hide_glib(env);
  const ProxyMode k = d.kioslaverc_mode();
  EXPECT_EQ(run_helper({"linux"}, env), config_text(k, {{Source::Kioslaverc, k}}));
}

}  // namespace
}  // namespace corvane
