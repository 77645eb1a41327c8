// The GNOME store: the GSettings schema org.gnome.system.proxy and its children, read
// through the run-time GLib table. Reading copies the keys into a GSettingsSnapshot,
// noting which count as explicitly set; the conversion to a mode then needs no GLib.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "proxy_endpoint.h"
#include "proxy_kind.h"
#include "rejected_value.h"
#include "source.h"
#include "sys/linux/gio_dl.h"

namespace corvane {

inline constexpr std::string_view kProxySchemaId = "org.gnome.system.proxy";

// A main context that settings objects are made under, as the making thread's default, so
// that GLib hands their change notifications to this context and to no other. GLib queues
// each notification here as a source that holds a reference on its settings object: until
// the context runs that source, the object is neither finalised nor unsubscribed, however
// often its owner has let go of it. So every connection to one of these objects is made
// through the holder, which counts them; GLib drops an object's connections as it disposes of
// the object, and `run_until_released` runs the context until the last has gone.
//
// Shared by whoever makes objects under it and by every connection's data; released with
// g_main_context_unref when the last of them lets go.
class MainContextHolder {
 public:
  MainContextHolder(const GioTable& table, GMainContext* context) : table_(&table), context_(context) {}
  MainContextHolder(const MainContextHolder&) = delete;
  MainContextHolder& operator=(const MainContextHolder&) = delete;
  ~MainContextHolder() { table_->g_main_context_unref(context_); }

  // A new context; a null one from GLib is a fatal internal error.
  static std::shared_ptr<MainContextHolder> create(const GioTable& table);

  const GioTable& table() const { return *table_; }
  GMainContext* get() const { return context_; }

  // Connects `handler` to `signal` of `settings` with `data`, freed by `free_data` when
  // GLib drops the connection, which must then call `connection_dropped`.
  void connect(const GioSettings& settings, const char* signal, GCallback handler, gpointer data,
               GClosureNotify free_data);
  // Called once by each connection's destroy notifier; the last one wakes the context.
  void connection_dropped();
  // Connections still held by GLib.
  std::size_t live_connections() const { return live_.load(std::memory_order_acquire); }

  // Runs the context until GLib has dropped every connection made through the holder, that
  // is until every settings object connected has been disposed of. Called by the thread
  // whose default the context is, after it released its own references.
  void run_until_released() const;

 private:
  const GioTable* table_;
  GMainContext* context_;
  std::atomic<std::size_t> live_{0};
};

// For the span of one reading: a new main context is the calling thread's default, and each
// settings object the reading makes is tracked. At its end (after the reading's objects went)
// the context is run until GLib has let go of every one of them, and the previous default is
// restored, so the reading leaves nothing queued anywhere.
class GSettingsReadScope {
 public:
  explicit GSettingsReadScope(const GioTable& table);
  GSettingsReadScope(const GSettingsReadScope&) = delete;
  GSettingsReadScope& operator=(const GSettingsReadScope&) = delete;
  ~GSettingsReadScope();

  // Counts `settings` among the objects to wait for.
  void track(const GioSettings& settings);

 private:
  std::shared_ptr<MainContextHolder> context_;
};

// One key's value, by the type it is read as.
struct GSettingsValue {
  std::variant<std::string, std::int32_t, bool, std::vector<std::string>> value;

  static GSettingsValue str(std::string s) { return GSettingsValue{std::move(s)}; }
  static GSettingsValue integer(std::int32_t i) { return GSettingsValue{i}; }
  static GSettingsValue boolean(bool b) { return GSettingsValue{b}; }
  static GSettingsValue str_list(std::vector<std::string> l) { return GSettingsValue{std::move(l)}; }

  const std::string* as_str() const { return std::get_if<std::string>(&value); }
  const std::int32_t* as_int() const { return std::get_if<std::int32_t>(&value); }
  const bool* as_bool() const { return std::get_if<bool>(&value); }
  const std::vector<std::string>* as_str_list() const { return std::get_if<std::vector<std::string>>(&value); }

  friend bool operator==(const GSettingsValue&, const GSettingsValue&) = default;
};

enum class GSettingsType : std::uint8_t { Str, Int, Bool, StrList };

// The keys read: "mode" for the schema's own keys, "http.host" for a child's.
struct GSettingsSnapshot {
  std::map<std::string, GSettingsValue> values;
  std::set<std::string> explicit_keys;

  // The value of `key` when it was read with that type.
  const std::string* str(std::string_view key) const;
  const std::int32_t* integer(std::string_view key) const;
  const bool* boolean(std::string_view key) const;
  const std::vector<std::string>* str_list(std::string_view key) const;

  friend bool operator==(const GSettingsSnapshot&, const GSettingsSnapshot&) = default;
};

// GSettingsSnapshot { values: {"mode": Str("manual"), ...}, explicit_keys: ["mode"] }.
std::string debug_string(const GSettingsSnapshot& s);

// One proxy child of the schema, and how its keys turn into an endpoint.
struct GSettingsRow {
  std::string_view child;
  std::uint16_t default_port;
  std::optional<ProxyScheme> scheme_hint;
  ProxyKind kind;
};

inline constexpr std::array<GSettingsRow, 4> kGSettingsRows = {{
    {"http", 8080, std::nullopt, ProxyKind::Http},
    {"https", 8080, std::nullopt, ProxyKind::Https},
    {"ftp", 8080, std::nullopt, ProxyKind::Ftp},
    {"socks", 1080, ProxyScheme::Socks5, ProxyKind::Socks},
}};

// The GNOME store's answer: Missing without GLib, without a schema source or without the
// schema; Unconfigured when nothing in it was chosen by anyone; Found(GSettings, mode)
// otherwise. The only error is InvalidProxyUrl for an unusable "autoconfig-url".
std::expected<StoreResult, Error> read_gsettings();

// The first stage of read_gsettings: the keys copied out of GLib, or none when the store
// is missing.
std::optional<GSettingsSnapshot> read_gsettings_snapshot();

// Whether GLib can deliver the settings' change notifications to this process. Not in a
// child of fork whose parent had read the settings already: that first reading put dconf's
// and GLib's own threads to work on the session bus connection (or, under the keyfile
// backend, GLib's worker on a file monitor), and those threads, with the connection and the
// monitor they read, stayed with the parent.
bool gsettings_notifications_reach_this_process();

// The second stage: the snapshot as a mode. Touches no GLib.
std::expected<StoreResult, Error> gsettings_to_mode(const GSettingsSnapshot& snapshot);

// The endpoint of one row, or none when its host is unset or unusable (the latter adds
// one rejected value to `rejected`).
std::optional<ProxyEndpoint> read_gsettings_scheme(const GSettingsSnapshot& snapshot, const GSettingsRow& row,
                                                   std::vector<RejectedValue>& rejected);

// The schema of the child `name` of `schema`, when the schema lists that child and the
// child's schema is installed.
std::optional<GioSchema> gsettings_child_schema(GSettingsSchemaSource* source, const GioSchema& schema,
                                                std::string_view name);

// Copies one key into the snapshot (nothing when the schema does not declare it), and
// notes it as explicit when the user set it, when it is locked, or when an administrator
// default differs from the schema's.
void read_gsettings_key(GSettingsSnapshot& snapshot, const GioSettings& settings, const GioSchema& schema,
                        std::string_view prefix, std::string_view key, GSettingsType type);

}  // namespace corvane
