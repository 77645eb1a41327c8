#include "sys/linux/gsettings.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <format>

#include "bypass/bypass_parse.h"
#include "proxy_mode.h"
#include "sys/linux/glib_gate.h"
#include "util/debug.h"
#include "util/redact.h"
#include "util/unicode.h"
#include "util/url.h"

namespace corvane {
namespace {

template <class T>
const T* value_as(const GSettingsSnapshot& s, std::string_view key) {
  auto it = s.values.find(std::string(key));
  return it == s.values.end() ? nullptr : std::get_if<T>(&it->second.value);
}

// The key's text, trimmed, when it is a text that is not blank.
std::optional<std::string_view> non_blank(const GSettingsSnapshot& s, std::string_view key) {
  const std::string* text = s.str(key);
  if (text == nullptr) return std::nullopt;
  std::string_view trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool is_true(const GSettingsSnapshot& s, std::string_view key) {
  const bool* b = s.boolean(key);
  return b != nullptr && *b;
}

std::string key_name(std::string_view child, std::string_view key) { return std::format("{}.{}", child, key); }

std::string debug_value(const GSettingsValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return debug::tuple("Str", {debug::quoted(x)});
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return debug::tuple("Int", {std::to_string(x)});
        } else if constexpr (std::is_same_v<T, bool>) {
          return debug::tuple("Bool", {debug::boolean(x)});
        } else {
          return debug::tuple("StrList", {debug::list(x, [](const std::string& e) { return debug::quoted(e); })});
        }
      },
      v.value);
}

// The manual mode from the four rows; Direct when nothing is set and nothing rejected.
ProxyMode manual_mode(const GSettingsSnapshot& s) {
  PerScheme per_scheme;
  std::vector<RejectedValue> rejected;

  std::array<std::optional<ProxyEndpoint>, kGSettingsRows.size()> endpoints;
  for (std::size_t i = 0; i < kGSettingsRows.size(); ++i)
    endpoints[i] = read_gsettings_scheme(s, kGSettingsRows[i], rejected);
  const std::optional<ProxyEndpoint>& http = endpoints[0];
  const std::optional<ProxyEndpoint>& socks = endpoints[3];

  // A socks host that was set counts even when it could not be used.
  const bool socks_configured = socks.has_value() || non_blank(s, "socks.host").has_value();

  if (is_true(s, "use-same-proxy")) {
    if (http) per_scheme.emplace(ProxyKind::All, ProxySetting::use(*http));
    for (std::size_t i = 1; i < kGSettingsRows.size(); ++i) {
      if (endpoints[i]) per_scheme.emplace(kGSettingsRows[i].kind, ProxySetting::use(*endpoints[i]));
    }
  } else {
    // An https proxy that is not set falls back to the http one, and so does an http
    // host that could not be used.
    std::optional<ProxyEndpoint> https_fallback;
    if (!non_blank(s, "https.host")) {
      auto first_http = std::ranges::find(rejected, std::optional(ProxyKind::Http), &RejectedValue::scheme);
      if (first_http != rejected.end()) {
        RejectedValue copy = *first_http;
        copy.scheme = ProxyKind::Https;
        rejected.push_back(std::move(copy));
      }
      https_fallback = http;
    }
    for (std::size_t i = 0; i < kGSettingsRows.size(); ++i) {
      const GSettingsRow& row = kGSettingsRows[i];
      if (endpoints[i]) {
        per_scheme.emplace(row.kind, ProxySetting::use(*endpoints[i]));
      } else if (row.kind == ProxyKind::Https && https_fallback) {
        per_scheme.emplace(row.kind, ProxySetting::use(*https_fallback));
      } else {
        bool named = false;
        for (const RejectedValue& r : rejected) named = named || r.scheme == row.kind;
        if (!socks_configured && !named) per_scheme.emplace(row.kind, ProxySetting::disabled());
      }
    }
  }

  // A usable socks proxy also covers every kind without a setting of its own.
  if (socks && !per_scheme.contains(ProxyKind::All)) per_scheme.emplace(ProxyKind::All, ProxySetting::use(*socks));

  bool any_set = false;
  for (const auto& [kind, setting] : per_scheme) any_set = any_set || !setting.is_disabled();
  if (!any_set && rejected.empty()) return ProxyMode::direct();

  BypassRules bypass;
  if (const auto* hosts = s.str_list("ignore-hosts")) {
    bypass = parse_bypass_entries(*hosts, BypassDialect::GSettings);
  } else {
    bypass.exclude_simple_hostnames = false;
    bypass.reversed_exceptions = false;
  }
  bypass.require_explicit_port = true;
  bypass.ipv4_mapped_as_ipv4 = false;
  bypass.strip_trailing_dot = false;
  bypass.implicit = ImplicitBypass::Empty;

  return ProxyMode::with_rejected(ProxyMode::manual(std::move(per_scheme), std::move(bypass)), std::move(rejected));
}

// The poll of corvane's main contexts. GLib calls it with the context unlocked and holding
// none of its own locks, so a fork may go ahead while the thread sleeps here. GLib's own
// poll on this platform is poll() itself, whose descriptor record GPollFD copies.
gint poll_outside_glib(GPollFD* fds, guint count, gint timeout) {
  static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, fd) == offsetof(pollfd, fd) &&
                offsetof(GPollFD, events) == offsetof(pollfd, events) &&
                offsetof(GPollFD, revents) == offsetof(pollfd, revents));
  const OutsideGlib outside;
  return poll(reinterpret_cast<pollfd*>(fds), count, timeout);
}

// A reading's connection: it does nothing but keep the count of its object.
void on_read_changed(GSettings*, const char*, gpointer) {}

void free_read_connection(gpointer data, GClosure*) {
  auto* context = static_cast<std::shared_ptr<MainContextHolder>*>(data);
  (*context)->connection_dropped();
  delete context;
}

// The process that made the kept subscriptions (below): its children share its bus
// connection, but not the threads that read it.
std::atomic<pid_t> g_kept_by{0};

// Settings objects of the schema and of its children that live as long as the process,
// made by the first reading. A settings object subscribes to its path in the backend, and
// dconf's backend asks the session bus for every first subscription to a path and every
// last one's end, on threads of its own and of GLib's D-Bus code. Without these, each
// reading would set those threads to work (a child forked meanwhile could inherit their
// locks held); with them, a reading's objects find their paths subscribed already. Their
// change notifications go to a context of their own, which every reading runs empty.
class KeptSubscriptions {
 public:
  // Made inside GLib, by the first reading, once the backend exists.
  KeptSubscriptions(const GioTable& table, GSettingsSchemaSource* source, const GioSchema& schema)
      : context_(MainContextHolder::create(table)) {
    g_kept_by.store(getpid(), std::memory_order_release);
    table.g_main_context_push_thread_default(context_->get());
    objects_.push_back(schema.new_settings());
    for (const GSettingsRow& row : kGSettingsRows) {
      if (gsettings_child_schema(source, schema, row.child)) objects_.push_back(objects_.front().child(row.child));
    }
    table.g_main_context_pop_thread_default(context_->get());
  }

  // Runs the notifications queued since; a reading on another thread that is doing the
  // same meanwhile leaves them to it.
  void run_pending() const {
    while (context_->table().g_main_context_iteration(context_->get(), FALSE)) {
    }
  }

 private:
  std::shared_ptr<MainContextHolder> context_;
  std::vector<GioSettings> objects_;
};

}  // namespace

bool gsettings_notifications_reach_this_process() {
  const pid_t kept_by = g_kept_by.load(std::memory_order_acquire);
  return kept_by == 0 || kept_by == getpid();
}

std::shared_ptr<MainContextHolder> MainContextHolder::create(const GioTable& table) {
  GMainContext* context = table.g_main_context_new();
  if (context == nullptr) {
    std::fputs("g_main_context_new gave no main context\n", stderr);
    std::abort();
  }
  table.g_main_context_set_poll_func(context, &poll_outside_glib);
  return std::make_shared<MainContextHolder>(table, context);
}

void MainContextHolder::connect(const GioSettings& settings, const char* signal, GCallback handler, gpointer data,
                                GClosureNotify free_data) {
  live_.fetch_add(1, std::memory_order_acq_rel);
  // Not connected (GLib knows no such signal): GLib keeps nothing, and the data goes now.
  if (table_->g_signal_connect_data(settings.get(), signal, handler, data, free_data, GConnectFlags{}) == 0)
    free_data(data, nullptr);
}

void MainContextHolder::connection_dropped() {
  // The notifier's data holds this holder, so the context is still there for the wake-up.
  if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) table_->g_main_context_wakeup(context_);
}

void MainContextHolder::run_until_released() const {
  // Each source GLib still queues here holds an object; running it lets go of the object,
  // whose disposal drops its connections. A connection dropped on another thread wakes the
  // iteration through connection_dropped.
  while (live_connections() > 0) table_->g_main_context_iteration(context_, TRUE);
}

GSettingsReadScope::GSettingsReadScope(const GioTable& table) {
  // The process's settings backend is made on its first use, under the thread's default
  // context of that moment. It must not be the reading's short-lived one: a backend that
  // watches its own files (keyfile) delivers their changes to that context for good.
  if (GSettingsBackend* backend = table.g_settings_backend_get_default()) table.g_object_unref(backend);
  context_ = MainContextHolder::create(table);
  table.g_main_context_push_thread_default(context_->get());
}

GSettingsReadScope::~GSettingsReadScope() {
  context_->run_until_released();
  context_->table().g_main_context_pop_thread_default(context_->get());
}

void GSettingsReadScope::track(const GioSettings& settings) {
  context_->connect(settings, "changed", reinterpret_cast<GCallback>(&on_read_changed),
                    new std::shared_ptr<MainContextHolder>(context_), &free_read_connection);
}

const std::string* GSettingsSnapshot::str(std::string_view key) const { return value_as<std::string>(*this, key); }
const std::int32_t* GSettingsSnapshot::integer(std::string_view key) const {
  return value_as<std::int32_t>(*this, key);
}
const bool* GSettingsSnapshot::boolean(std::string_view key) const { return value_as<bool>(*this, key); }
const std::vector<std::string>* GSettingsSnapshot::str_list(std::string_view key) const {
  return value_as<std::vector<std::string>>(*this, key);
}

std::string debug_string(const GSettingsSnapshot& s) {
  return debug::record(
      "GSettingsSnapshot",
      {{"values", debug::map(
                      s.values, [](const std::string& k) { return debug::quoted(k); }, debug_value)},
       {"explicit_keys", debug::list(s.explicit_keys, [](const std::string& k) { return debug::quoted(k); })}});
}

std::optional<ProxyEndpoint> read_gsettings_scheme(const GSettingsSnapshot& s, const GSettingsRow& row,
                                                   std::vector<RejectedValue>& rejected) {
  const std::string host_key = key_name(row.child, "host");
  std::optional<std::string_view> host = non_blank(s, host_key);
  if (!host) return std::nullopt;

  auto parsed = ProxyEndpoint::parse(*host, row.default_port);
  if (!parsed) {
    std::optional<ProxyKind> scheme;
    switch (row.kind) {
      case ProxyKind::Http: scheme = is_true(s, "use-same-proxy") ? ProxyKind::All : ProxyKind::Http; break;
      case ProxyKind::Socks: scheme = ProxyKind::All; break;
      default: scheme = row.kind; break;
    }
    rejected.push_back(RejectedValue{DiagnosticKind::InvalidProxyEndpoint, Origin::gsettings(host_key),
                                     redact(*host), scheme});
    return std::nullopt;
  }

  ProxyEndpoint endpoint = std::move(*parsed);
  if (const std::int32_t* port = s.integer(key_name(row.child, "port")); port && *port >= 1 && *port <= 65535)
    endpoint.port = static_cast<std::uint16_t>(*port);
  if (!endpoint.scheme_hint) endpoint.scheme_hint = row.scheme_hint;
  if (row.kind == ProxyKind::Http && is_true(s, "http.use-authentication")) {
    if (std::optional<std::string_view> user = non_blank(s, "http.authentication-user"))
      endpoint.auth = ProxyAuth{std::string(*user), Password::not_read()};
  }
  return endpoint;
}

std::expected<StoreResult, Error> gsettings_to_mode(const GSettingsSnapshot& s) {
  const std::string_view mode_text = non_blank(s, "mode").value_or("none");

  ProxyMode mode = ProxyMode::direct();
  if (mode_text == "manual") {
    mode = manual_mode(s);
  } else if (mode_text == "auto") {
    if (std::optional<std::string_view> url_text = non_blank(s, "autoconfig-url")) {
      auto url = Url::parse(*url_text);
      if (!url) return std::unexpected(Error(errors::InvalidProxyUrl{redact(*url_text), url.error()}));
      mode = ProxyMode::pac(std::move(*url));
    } else {
      mode = ProxyMode::wpad_auto_detect();
    }
  }

  if (mode.is_direct() && s.explicit_keys.empty()) return StoreResult::unconfigured();
  return StoreResult::found(Source::GSettings, std::move(mode));
}

std::optional<GioSchema> gsettings_child_schema(GSettingsSchemaSource* source, const GioSchema& schema,
                                                std::string_view name) {
  for (const std::string& child : schema.list_children()) {
    if (child == name) return schema.table().lookup_schema(source, std::format("{}.{}", kProxySchemaId, name));
  }
  return std::nullopt;
}

void read_gsettings_key(GSettingsSnapshot& snapshot, const GioSettings& settings, const GioSchema& schema,
                        std::string_view prefix, std::string_view key, GSettingsType type) {
  if (!schema.has_key(key)) return;

  GSettingsValue value;
  switch (type) {
    case GSettingsType::Str: value = GSettingsValue::str(settings.get_string(key)); break;
    case GSettingsType::Int: value = GSettingsValue::integer(settings.get_int(key)); break;
    case GSettingsType::Bool: value = GSettingsValue::boolean(settings.get_boolean(key)); break;
    case GSettingsType::StrList: value = GSettingsValue::str_list(settings.get_strv(key)); break;
  }
  std::string name = prefix.empty() ? std::string(key) : key_name(prefix, key);

  bool is_explicit = false;
  if (settings.user_value(key)) {
    is_explicit = true;  // the user set it
  } else if (!settings.is_writable(key)) {
    is_explicit = true;  // locked
  } else if (std::optional<GioVariant> effective = settings.default_value(key)) {
    // An administrator default differs from the schema's own.
    GioVariant written = schema.key_default(key);
    is_explicit = schema.table().g_variant_equal(effective->get(), written.get()) == FALSE;
  }

  if (is_explicit) snapshot.explicit_keys.insert(name);
  snapshot.values.insert_or_assign(std::move(name), std::move(value));
}

std::optional<GSettingsSnapshot> read_gsettings_snapshot() {
  const InsideGlib inside;  // declared first: every GLib object of the reading goes before it
  const GioTable* table = GioTable::get();
  if (table == nullptr) return std::nullopt;
  GSettingsSchemaSource* source = table->g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  std::optional<GioSchema> schema = table->lookup_schema(source, kProxySchemaId);
  if (!schema) return std::nullopt;
  // Declared before the settings objects: it ends after they are released.
  GSettingsReadScope scope(*table);
  // Never released: the process keeps its subscriptions (see KeptSubscriptions). Made
  // after the scope, which makes sure that the backend exists.
  static const KeptSubscriptions* const kept = new KeptSubscriptions(*table, source, *schema);
  kept->run_pending();
  GioSettings settings = schema->new_settings();
  scope.track(settings);

  GSettingsSnapshot snapshot;
  read_gsettings_key(snapshot, settings, *schema, "", "mode", GSettingsType::Str);
  read_gsettings_key(snapshot, settings, *schema, "", "autoconfig-url", GSettingsType::Str);
  read_gsettings_key(snapshot, settings, *schema, "", "ignore-hosts", GSettingsType::StrList);
  read_gsettings_key(snapshot, settings, *schema, "", "use-same-proxy", GSettingsType::Bool);

  for (const GSettingsRow& row : kGSettingsRows) {
    std::optional<GioSchema> child_schema = gsettings_child_schema(source, *schema, row.child);
    if (!child_schema) continue;
    GioSettings child = settings.child(row.child);
    scope.track(child);
    read_gsettings_key(snapshot, child, *child_schema, row.child, "host", GSettingsType::Str);
    read_gsettings_key(snapshot, child, *child_schema, row.child, "port", GSettingsType::Int);
    if (row.kind == ProxyKind::Http) {
      // The password key of this child is never read.
      read_gsettings_key(snapshot, child, *child_schema, row.child, "use-authentication", GSettingsType::Bool);
      read_gsettings_key(snapshot, child, *child_schema, row.child, "authentication-user", GSettingsType::Str);
    }
  }
  return snapshot;
}

std::expected<StoreResult, Error> read_gsettings() {
  std::optional<GSettingsSnapshot> snapshot = read_gsettings_snapshot();
  if (!snapshot) return StoreResult::missing();
  return gsettings_to_mode(*snapshot);
}

}  // namespace corvane
