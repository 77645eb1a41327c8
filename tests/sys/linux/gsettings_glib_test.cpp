// The GNOME store read through the real GLib: the dconf settings backend (dconf-service on
// a private session bus) or the keyfile one, in a temporary configuration directory, the installed org.gnome.system.proxy schema (or a
// schema directory the test compiles), values written with the gsettings tool. GLib keeps
// its settings state per process, so every reading runs in a helper process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bypass/bypass_parse.h"
#include "proxy_mode.h"
#include "sys/linux/gsettings.h"
#include "sys/linux/gsettings_backend.h"
#include "sys/linux/subprocess.h"
#include "util/url.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Environment;
using testing::GSettingsBackendKind;
using testing::run_process;
using V = GSettingsValue;

const fs::path kSystemSchemas = "/usr/share/glib-2.0/schemas";

// A private store of either backend (keyfile unless told otherwise), with schemas of the
// test's choosing when it asks.
class Store {
 public:
  // The store owns a temporary directory through GSettingsStore, which cannot be copied either, so
  // copying is ruled out.
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // The body runs before backend_ is destroyed, so write permission is back on every entry before
  // the temporary directory is removed.
  ~Store() {
    // Opened up again, so that the directory can go when the test runs unprivileged.
    std::error_code ec;
    // Iteration stops at the first error, and a failed permissions call is ignored. The root
    // itself is not visited, but lock_all leaves owner_all on it. The walk can descend because
    // lock_all keeps read and exec on each directory.
    for (auto it = fs::recursive_directory_iterator(root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Keyfile is the default. A Dconf store has its private bus started by GSettingsStore's
  // constructor.
  explicit Store(GSettingsBackendKind kind = GSettingsBackendKind::Keyfile) : backend_(kind) {}

  fs::path config() const { return backend_.config(); }
  fs::path data_home() const { return backend_.data_home(); }

  // Returned by value, so a caller may add to its copy (as WithoutGlibTheStoreIsMissing does).
  // XDG_DATA_DIRS is set only after use_data_dir; otherwise the inherited value stays.
  Environment env() const {
    Environment e = backend_.env();
    if (data_dirs_) e.set("XDG_DATA_DIRS", *data_dirs_);
    return e;
  }

  // Schemas come from `dir` (holding glib-2.0/schemas) instead of the system's.
  void use_data_dir(const fs::path& dir) { data_dirs_ = dir.string(); }

  // A schema directory compiled from the given schema files.
  fs::path compile_schemas(const std::vector<std::pair<std::string, std::string>>& files) {
    // The counter gives share1, share2 and so on, so each call compiles into a fresh directory and
    // any directory handed out earlier stays intact.
    fs::path share = root() / ("share" + std::to_string(++compiled_));
    fs::path schemas = share / "glib-2.0" / "schemas";
    for (const auto& [name, text] : files) testing::write_file(schemas / name, text);
    // This runs with the inherited environment, not the store's. Failure throws, which fails the
    // test that called it.
    auto r = run_process({"/usr/bin/glib-compile-schemas", schemas.string()}, Environment::inherited());
    if (!r.ok()) throw std::runtime_error("glib-compile-schemas: " + r.describe());
    return share;
  }

  void set(const std::string& schema, const std::string& key, const std::string& value) {
    // The tool gets env(), so it writes into this store's backend and resolves schemas from the
    // same data directories the helper will read.
    auto r = run_process({"/usr/bin/gsettings", "set", schema, key, value}, env());
    // A fatal assertion here only returns from set; the test body goes on and fails later on its
    // own expectations.
    ASSERT_TRUE(r.ok()) << "gsettings set " << schema << " " << key << " " << value << "\n" << r.describe();
  }

  // Makes the settings directory read-only: the keyfile backend then reports every key
  // as not writable, that is locked.
  void lock_all() {
    // The root keeps owner_all, so the destructor can still remove its entries. Group and others
    // get read and exec only.
    fs::permissions(root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                     fs::perms::group_read | fs::perms::others_read);
    fs::path settings = config() / "glib-2.0" / "settings";
    // Created before being made read-only, so the lock also holds when no key was ever written.
    fs::create_directories(settings);
    const auto dir_ro = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // The key file exists only if an earlier set wrote one, as
    // LockedKeysAreExplicitAtTheirDefaults makes sure.
    if (fs::exists(settings / "keyfile"))
      fs::permissions(settings / "keyfile", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The settings directory, glib-2.0 and config are left readable and searchable but not
    // writable, so no key file can be created or replaced beneath them.
    for (const fs::path& p : {settings, settings.parent_path(), config()}) fs::permissions(p, dir_ro);
  }

  // One line of the helper's output.
  std::string helper(const std::string& command, bool drop_privileges = false,
                     const Environment* custom_env = nullptr) const {
    // The helper's path comes from a build-time macro. The optional flag goes before the command,
    // which is always the last argument.
    std::vector<std::string> argv = {CORVANE_GIO_HELPER};
    if (drop_privileges) argv.push_back("--drop-privileges");
    argv.push_back(command);
    // A custom environment replaces env() entirely; it does not add to it.
    auto r = run_process(argv, custom_env ? *custom_env : env());
    // A non-fatal check, so the output is still returned and compared by the caller, and a failure
    // shows in both places.
    EXPECT_TRUE(r.ok()) << r.describe();
    std::string out = r.out;
    // Only one trailing newline is removed, so "missing\n" compares equal to "missing".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  fs::path root() const { return backend_.root(); }

  testing::GSettingsStore backend_;
  // Set by use_data_dir; when empty, env() leaves XDG_DATA_DIRS as inherited.
  std::optional<std::string> data_dirs_;
  // Counts compile_schemas calls to name each share directory.
  int compiled_ = 0;
};

// The schema's defaults as the reader copies them.
GSettingsSnapshot defaults() {
  // The snapshot holds no explicit keys, i.e. nothing the user set. authentication-password has no
  // entry, because the reader never copies it (see ManualWithExplicitValuesAndNoPasswordRead).
  GSettingsSnapshot s;
  s.values = {
      {"mode", V::str("none")},
      {"autoconfig-url", V::str("")},
      {"ignore-hosts", V::str_list({"localhost", "127.0.0.0/8", "::1"})},
      {"use-same-proxy", V::boolean(true)},
      {"http.host", V::str("")},
      {"http.port", V::integer(8080)},
      {"http.use-authentication", V::boolean(false)},
      {"http.authentication-user", V::str("")},
      {"https.host", V::str("")},
      {"https.port", V::integer(0)},
      {"ftp.host", V::str("")},
      {"ftp.port", V::integer(0)},
      {"socks.host", V::str("")},
      {"socks.port", V::integer(0)},
  };
  return s;
}

// Expected rules for an ignore-hosts list: parsed in the GSettings dialect, then the same four
// flags that gsettings_to_mode's manual results carry in gsettings_test.cpp.
BypassRules gsettings_rules(const std::vector<std::string>& entries) {
  BypassRules r = parse_bypass_entries(entries, BypassDialect::GSettings);
  r.require_explicit_port = true;
  r.ipv4_mapped_as_ipv4 = false;
  r.strip_trailing_dot = false;
  r.implicit = ImplicitBypass::Empty;
  return r;
}

// The parse result is dereferenced unchecked, so only text known to parse may be passed. With no
// port in the text, 8080 is used: ep("proxy") is proxy:8080.
ProxyEndpoint ep(std::string_view text, std::uint16_t default_port = 8080) { return *ProxyEndpoint::parse(text, default_port); }

// What the helper prints for a "gsettings" reading that found a mode.
std::string found(ProxyMode mode) { return debug_string(StoreResult::found(Source::GSettings, std::move(mode))); }

// The readings that do not depend on how a backend locks keys, on both backends.
class GSettingsGlibOn : public ::testing::TestWithParam<GSettingsBackendKind> {};

TEST_P(GSettingsGlibOn, TheSchemaAtItsDefaultsIsUnconfigured) {
  Store store(GetParam());
  // Every key is at its schema default and none is explicit, so the reading is unconfigured rather
  // than direct.
  EXPECT_EQ(store.helper("snapshot"), debug_string(defaults()));
  EXPECT_EQ(store.helper("gsettings"), debug_string(StoreResult::unconfigured()));
}

TEST_P(GSettingsGlibOn, AValueTheUserSetIsExplicitEvenAtTheDefault) {
  Store store(GetParam());
  // Writing a key's default value still marks the key explicit. mode "none" then yields a found
  // direct mode instead of unconfigured.
  store.set("org.gnome.system.proxy", "mode", "none");
  store.set("org.gnome.system.proxy.http", "port", "8080");
  GSettingsSnapshot want = defaults();
  // Listed in sorted order, as the set prints them.
  want.explicit_keys = {"http.port", "mode"};
  EXPECT_EQ(store.helper("snapshot"), debug_string(want));
  EXPECT_EQ(store.helper("gsettings"), found(ProxyMode::direct()));
}

TEST_P(GSettingsGlibOn, ManualWithTheSchemaDefaultsForTheRest) {
  // use-same-proxy is true by default: the http proxy serves every kind.
  Store store(GetParam());
  store.set("org.gnome.system.proxy", "mode", "manual");
  store.set("org.gnome.system.proxy.http", "host", "proxy.example");
  store.set("org.gnome.system.proxy.http", "port", "3128");
  // With use-same-proxy at its default of true, the reading holds one All entry and no per-kind
  // ones.
  PerScheme per_scheme = {{ProxyKind::All, ProxySetting::use(ep("proxy.example:3128"))}};
  EXPECT_EQ(store.helper("gsettings"),
            found(ProxyMode::manual(per_scheme, gsettings_rules({"localhost", "127.0.0.0/8", "::1"}))));
}

TEST_P(GSettingsGlibOn, ManualWithExplicitValuesAndNoPasswordRead) {
  Store store(GetParam());
  const std::string proxy = "org.gnome.system.proxy";
  store.set(proxy, "mode", "manual");
  store.set(proxy, "use-same-proxy", "false");
  // The malformed "[bad" entry is kept as-is in the snapshot; gsettings_rules puts it among the
  // rules' rejected entries.
  store.set(proxy, "ignore-hosts", "['*.corp.example', '10.0.0.0/8', '[bad']");
  store.set(proxy + ".http", "host", " proxy.example ");
  store.set(proxy + ".http", "use-authentication", "true");
  store.set(proxy + ".http", "authentication-user", "alice");
  // Stored through the tool, but neither the snapshot nor the result may contain it; the endpoint
  // only records Password::not_read.
  store.set(proxy + ".http", "authentication-password", "hunter2-secret");
  store.set(proxy + ".https", "host", "secure.example");
  store.set(proxy + ".https", "port", "443");
  store.set(proxy + ".socks", "host", "sock.example");
  store.set(proxy + ".socks", "port", "1081");

  GSettingsSnapshot want = defaults();
  want.values.insert_or_assign("mode", V::str("manual"));
  want.values.insert_or_assign("use-same-proxy", V::boolean(false));
  want.values.insert_or_assign("ignore-hosts", V::str_list({"*.corp.example", "10.0.0.0/8", "[bad"}));
  want.values.insert_or_assign("http.host", V::str(" proxy.example "));
  want.values.insert_or_assign("http.use-authentication", V::boolean(true));
  want.values.insert_or_assign("http.authentication-user", V::str("alice"));
  want.values.insert_or_assign("https.host", V::str("secure.example"));
  want.values.insert_or_assign("https.port", V::integer(443));
  want.values.insert_or_assign("socks.host", V::str("sock.example"));
  want.values.insert_or_assign("socks.port", V::integer(1081));
  want.explicit_keys = {"http.authentication-user", "http.host", "http.use-authentication", "https.host",
                        "https.port", "ignore-hosts", "mode", "socks.host", "socks.port", "use-same-proxy"};
  const std::string snapshot = store.helper("snapshot");
  EXPECT_EQ(snapshot, debug_string(want));
  // Neither the key name nor the secret may appear anywhere in the snapshot's text.
  EXPECT_EQ(snapshot.find("password"), std::string::npos);
  EXPECT_EQ(snapshot.find("hunter2"), std::string::npos);

  ProxyEndpoint http = ep("proxy.example:8080");
  http.auth = ProxyAuth{"alice", Password::not_read()};
  ProxyEndpoint socks = ep("sock.example:1081");
  // A socks host is read with a Socks5 hint, and its port 1081 comes from socks.port.
  socks.scheme_hint = ProxyScheme::Socks5;
  // A socks proxy is set: the ftp kind is left to it.
  PerScheme per_scheme = {{ProxyKind::Http, ProxySetting::use(http)},
                          {ProxyKind::Https, ProxySetting::use(ep("secure.example:443"))},
                          {ProxyKind::Socks, ProxySetting::use(socks)},
                          {ProxyKind::All, ProxySetting::use(socks)}};
  const std::string result = store.helper("gsettings");
  EXPECT_EQ(result, found(ProxyMode::manual(per_scheme,
                                            gsettings_rules({"*.corp.example", "10.0.0.0/8", "[bad"}))));
  // The user name does reach the output, quoted, while the password does not.
  EXPECT_NE(result.find("\"alice\""), std::string::npos);
  EXPECT_EQ(result.find("hunter2"), std::string::npos);
}

TEST_P(GSettingsGlibOn, AutoModes) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", found(ProxyMode::wpad_auto_detect())},
      {"http://wpad.example/proxy.pac", found(ProxyMode::pac(*Url::parse("http://wpad.example/proxy.pac")))},
      {"proxy.pac",
       "error: " + debug_string(Error(errors::InvalidProxyUrl{"proxy.pac", UrlError::RelativeUrlWithoutBase}))},
  };
  for (const Case& c : cases) {
    // A new store for each case, so no URL written by an earlier case carries over.
    Store store(GetParam());
    store.set("org.gnome.system.proxy", "mode", "auto");
    if (!c.url.empty()) store.set("org.gnome.system.proxy", "autoconfig-url", c.url);
    EXPECT_EQ(store.helper("gsettings"), c.expected) << c.url;
  }
}

// Each TEST_P runs once per backend, and the name function gives the suffixes dconf and keyfile.
INSTANTIATE_TEST_SUITE_P(Backends, GSettingsGlibOn,
                         ::testing::Values(GSettingsBackendKind::Dconf, GSettingsBackendKind::Keyfile),
                         [](const auto& param_info) { return std::string(testing::name(param_info.param)); });

// Locked by a read-only settings directory, which only the keyfile backend knows.
TEST(GSettingsGlib, LockedKeysAreExplicitAtTheirDefaults) {
  Store store;
  // Writes the key file first, so lock_all also makes the file itself read-only.
  store.set("org.gnome.system.proxy.http", "port", "3128");  // creates the keyfile
  store.lock_all();
  GSettingsSnapshot want = defaults();
  want.values.insert_or_assign("http.port", V::integer(3128));
  // A locked key counts as explicit, so every key in the snapshot is listed, including those at
  // their defaults.
  for (const auto& [key, value] : want.values) want.explicit_keys.insert(key);
  // Permission bits do not stop a root process, so the helper is asked to drop privileges before
  // reading.
  EXPECT_EQ(store.helper("snapshot", true), debug_string(want));
  // mode stays "none" but is now explicit, so the reading is a found direct mode instead of
  // unconfigured.
  EXPECT_EQ(store.helper("gsettings", true), found(ProxyMode::direct()));
}

TEST(GSettingsGlib, MissingWithoutSchemaSourceOrSchema) {
  Store store;
  // No schema directory at all: GLib has no default schema source.
  store.use_data_dir(store.data_home() / "nothing");
  EXPECT_EQ(store.helper("snapshot"), "missing");
  EXPECT_EQ(store.helper("gsettings"), debug_string(StoreResult::missing()));

  // A schema source without org.gnome.system.proxy.
  store.use_data_dir(store.compile_schemas({{"org.example.other.gschema.xml", R"(<schemalist>
  <schema id="org.example.other" path="/org/example/other/">
    <key name="mode" type="s"><default>'manual'</default></key>
  </schema>
</schemalist>
)"}}));
  // Schemas are found this time, but not the proxy schema, and the result is the same as having no
  // source.
  EXPECT_EQ(store.helper("snapshot"), "missing");
  EXPECT_EQ(store.helper("gsettings"), debug_string(StoreResult::missing()));
}

TEST(GSettingsGlib, AChildTheSchemaDoesNotListIsNotRead) {
  Store store;
  std::string schema = testing::read_file(kSystemSchemas / "org.gnome.system.proxy.gschema.xml");
  const std::string socks_child = R"(<child name="socks" schema="org.gnome.system.proxy.socks"/>)";
  auto at = schema.find(socks_child);
  ASSERT_NE(at, std::string::npos) << "the installed schema lists no socks child";
  schema.erase(at, socks_child.size());
  // The installed enums file is compiled alongside the edited schema in the new share directory.
  store.use_data_dir(store.compile_schemas(
      {{"org.gnome.system.proxy.gschema.xml", schema},
       {"org.gnome.desktop.enums.xml", testing::read_file(kSystemSchemas / "org.gnome.desktop.enums.xml")}}));
  store.set("org.gnome.system.proxy", "mode", "manual");
  store.set("org.gnome.system.proxy", "use-same-proxy", "false");
  store.set("org.gnome.system.proxy.http", "host", "proxy");
  // The socks schema is still installed, so a value can be stored for it.
  store.set("org.gnome.system.proxy.socks", "host", "sock");

  GSettingsSnapshot want = defaults();
  // Keys of a child the schema no longer lists are not in the snapshot at all.
  for (const char* key : {"socks.host", "socks.port"}) want.values.erase(key);
  want.values.insert_or_assign("mode", V::str("manual"));
  want.values.insert_or_assign("use-same-proxy", V::boolean(false));
  want.values.insert_or_assign("http.host", V::str("proxy"));
  want.explicit_keys = {"http.host", "mode", "use-same-proxy"};
  EXPECT_EQ(store.helper("snapshot"), debug_string(want));
  // use-same-proxy is false, so each kind has its own slot. https takes http's proxy because it
  // has no host of its own. socks is disabled: the stored "sock" is never read.
  PerScheme per_scheme = {{ProxyKind::Http, ProxySetting::use(ep("proxy"))},
                          {ProxyKind::Https, ProxySetting::use(ep("proxy"))},
                          {ProxyKind::Ftp, ProxySetting::disabled()},
                          {ProxyKind::Socks, ProxySetting::disabled()}};
  EXPECT_EQ(store.helper("gsettings"),
            found(ProxyMode::manual(per_scheme, gsettings_rules({"localhost", "127.0.0.0/8", "::1"}))));
}

TEST(GSettingsGlib, WithoutGlibTheStoreIsMissing) {
  Store store;
  store.set("org.gnome.system.proxy", "mode", "manual");
  store.set("org.gnome.system.proxy.http", "host", "proxy");
  Environment env = store.env();
  // The audit library is loaded by the dynamic linker and told through CORVANE_AUDIT_HIDE which
  // three GLib libraries to hide from the helper.
  env.set("LD_AUDIT", CORVANE_HIDE_GLIB_AUDIT)
      .set("CORVANE_AUDIT_HIDE", "libglib-2.0.so.0:libgobject-2.0.so.0:libgio-2.0.so.0")
      .set("ASAN_OPTIONS", "verify_asan_link_order=0");
  // The store does hold a manual proxy, so "missing" can only come from GLib being hidden. The
  // next line proves the control case.
  EXPECT_EQ(store.helper("gsettings", false, &env), debug_string(StoreResult::missing()));
  // The same store with GLib found.
  EXPECT_NE(store.helper("gsettings"), debug_string(StoreResult::missing()));
}

}  // namespace
}  // namespace corvane
