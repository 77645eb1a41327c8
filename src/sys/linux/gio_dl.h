// GLib, GObject and GIO reached at run time. The library never links against them: it
// opens the three shared libraries on first use and resolves the functions it needs into
// one process-wide table. Without them (or with one function missing) the table is
// absent, and every user treats GLib as not installed.
//
// GLib's headers are included for their declarations only, so that every entry of the
// table has GLib's own function type; nothing here refers to a GLib symbol at link time.
#pragma once

#include <gio/gio.h>
// For g_settings_backend_get_default, which these headers declare only on request.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <bit>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// GLib rewrites calls written `g_free(x)` into a sized free when the compiler allows it;
// here `g_free` is a member of the table and must stay as written.
#undef g_free

namespace corvane {

// The table's functions in resolution order, each with the library it comes from.
#define CORVANE_GIO_FUNCTIONS(X)                    \
  X(Glib, g_free)                                   \
  X(Glib, g_strfreev)                               \
  X(Glib, g_error_free)                             \
  X(Glib, g_variant_ref_sink)                       \
  X(Glib, g_variant_unref)                          \
  X(Glib, g_variant_equal)                          \
  X(Glib, g_variant_new_string)                     \
  X(Glib, g_variant_new_tuple)                      \
  X(Glib, g_variant_get_child_value)                \
  X(Glib, g_variant_get_strv)                       \
  X(Glib, g_variant_type_new)                       \
  X(Glib, g_variant_type_free)                      \
  X(Glib, g_main_context_new)                       \
  X(Glib, g_main_context_unref)                     \
  X(Glib, g_main_context_push_thread_default)       \
  X(Glib, g_main_context_pop_thread_default)        \
  X(Glib, g_main_context_iteration)                 \
  X(Glib, g_main_context_wakeup)                    \
  X(Glib, g_main_context_set_poll_func)             \
  X(Gobject, g_object_unref)                        \
  X(Gobject, g_signal_connect_data)                 \
  X(Gio, g_settings_schema_source_get_default)      \
  X(Gio, g_settings_schema_source_lookup)           \
  X(Gio, g_settings_schema_unref)                   \
  X(Gio, g_settings_schema_list_children)           \
  X(Gio, g_settings_schema_has_key)                 \
  X(Gio, g_settings_schema_get_key)                 \
  X(Gio, g_settings_schema_key_unref)               \
  X(Gio, g_settings_schema_key_get_default_value)   \
  X(Gio, g_settings_new)                            \
  X(Gio, g_settings_get_child)                      \
  X(Gio, g_settings_get_string)                     \
  X(Gio, g_settings_get_boolean)                    \
  X(Gio, g_settings_get_int)                        \
  X(Gio, g_settings_get_strv)                       \
  X(Gio, g_settings_get_user_value)                 \
  X(Gio, g_settings_get_default_value)              \
  X(Gio, g_settings_is_writable)                    \
  X(Gio, g_bus_get_sync)                            \
  X(Gio, g_dbus_connection_call_sync)               \
  X(Gio, g_settings_backend_get_default)

// Why the libraries could not be loaded: the dynamic loader's message, the library, and
// the missing function (empty when the library itself did not open). Never shown to a
// caller; kept for tests.
struct GioLoadError {
  std::string message;
  std::string library;
  std::string symbol;
};

// The file names the three libraries are opened by (the loader's search path applies).
struct GioLibraryFiles {
  std::string glib = "libglib-2.0.so.0";
  std::string gobject = "libgobject-2.0.so.0";
  std::string gio = "libgio-2.0.so.0";
};

class GioSchema;
class GioVariant;

// The function table. A plain value: each member is GLib's function of the same name.
struct GioTable {
#define CORVANE_GIO_MEMBER(lib, name) decltype(&::name) name = nullptr;
  CORVANE_GIO_FUNCTIONS(CORVANE_GIO_MEMBER)
#undef CORVANE_GIO_MEMBER

  // The process-wide table, or null when GLib cannot be loaded. The first call anywhere
  // loads it (concurrent first callers wait for that one load); a failed load is
  // remembered and never tried again. The table lives until the process ends. The load
  // runs inside GLib (see glib_gate.h): a fork waits for its end, so that a child finds it
  // either not begun or done.
  static const GioTable* get();

  // Opens the three libraries and resolves every function. On success the libraries stay
  // open for good; on failure every library opened is closed again.
  static std::expected<GioTable, GioLoadError> load();
  static std::expected<GioTable, GioLoadError> load(const GioLibraryFiles& files);

  // The schema `id` in `source`, its parent sources searched too; none when not installed.
  std::optional<GioSchema> lookup_schema(GSettingsSchemaSource* source, std::string_view id) const;

  // The one-element tuple "(s)" holding `uri`, owned by the caller.
  GioVariant lookup_argument(std::string_view uri) const;
};

// A variant the caller owns one reference of.
class GioVariant {
 public:
  GioVariant(const GioTable& table, GVariant* variant) : table_(&table), variant_(variant) {}
  GioVariant(GioVariant&& o) noexcept
      : table_(o.table_), variant_(std::exchange(o.variant_, nullptr)) {}
  GioVariant& operator=(GioVariant&& o) noexcept {
    if (this != &o) {
      reset();
      table_ = o.table_;
      variant_ = std::exchange(o.variant_, nullptr);
    }
    return *this;
  }
  GioVariant(const GioVariant&) = delete;
  GioVariant& operator=(const GioVariant&) = delete;
  ~GioVariant() { reset(); }

  GVariant* get() const { return variant_; }

 private:
  void reset() {
    if (variant_) table_->g_variant_unref(std::exchange(variant_, nullptr));
  }
  const GioTable* table_;
  GVariant* variant_;
};

// A settings object the caller owns one reference of.
class GioSettings {
 public:
  GioSettings(const GioTable& table, GSettings* settings) : table_(&table), settings_(settings) {}
  GioSettings(GioSettings&& o) noexcept
      : table_(o.table_), settings_(std::exchange(o.settings_, nullptr)) {}
  GioSettings& operator=(GioSettings&& o) noexcept {
    if (this != &o) {
      reset();
      table_ = o.table_;
      settings_ = std::exchange(o.settings_, nullptr);
    }
    return *this;
  }
  GioSettings(const GioSettings&) = delete;
  GioSettings& operator=(const GioSettings&) = delete;
  ~GioSettings() { reset(); }

  GSettings* get() const { return settings_; }
  const GioTable& table() const { return *table_; }

  // The settings object of the child `name`; the schema must list that child.
  GioSettings child(std::string_view name) const;
  // The value the user has set, if any.
  std::optional<GioVariant> user_value(std::string_view key) const;
  // False when the key is locked.
  bool is_writable(std::string_view key) const;
  // The value the key would take if the user reset it (administrator defaults included).
  std::optional<GioVariant> default_value(std::string_view key) const;
  std::string get_string(std::string_view key) const;
  bool get_boolean(std::string_view key) const;
  std::int32_t get_int(std::string_view key) const;
  std::vector<std::string> get_strv(std::string_view key) const;

 private:
  void reset() {
    if (settings_) table_->g_object_unref(std::exchange(settings_, nullptr));
  }
  const GioTable* table_;
  GSettings* settings_;
};

// An installed schema and its id.
class GioSchema {
 public:
  GioSchema(const GioTable& table, std::string id, GSettingsSchema* schema)
      : table_(&table), id_(std::move(id)), schema_(schema) {}
  GioSchema(GioSchema&& o) noexcept
      : table_(o.table_), id_(std::move(o.id_)), schema_(std::exchange(o.schema_, nullptr)) {}
  GioSchema& operator=(GioSchema&& o) noexcept {
    if (this != &o) {
      reset();
      table_ = o.table_;
      id_ = std::move(o.id_);
      schema_ = std::exchange(o.schema_, nullptr);
    }
    return *this;
  }
  GioSchema(const GioSchema&) = delete;
  GioSchema& operator=(const GioSchema&) = delete;
  ~GioSchema() { reset(); }

  const std::string& id() const { return id_; }
  GSettingsSchema* get() const { return schema_; }
  const GioTable& table() const { return *table_; }

  bool has_key(std::string_view key) const;
  // The default written in the schema for a key it declares.
  GioVariant key_default(std::string_view key) const;
  // A settings object for this schema.
  GioSettings new_settings() const;
  // The names of the schema's children.
  std::vector<std::string> list_children() const;

 private:
  void reset() {
    if (schema_) table_->g_settings_schema_unref(std::exchange(schema_, nullptr));
  }
  const GioTable* table_;
  std::string id_;
  GSettingsSchema* schema_;
};

// A connection to a message bus the caller owns one reference of.
class GioBus {
 public:
  GioBus(const GioTable& table, GDBusConnection* connection) : table_(&table), connection_(connection) {}
  GioBus(GioBus&& o) noexcept : table_(o.table_), connection_(std::exchange(o.connection_, nullptr)) {}
  GioBus& operator=(GioBus&& o) noexcept {
    if (this != &o) {
      reset();
      table_ = o.table_;
      connection_ = std::exchange(o.connection_, nullptr);
    }
    return *this;
  }
  GioBus(const GioBus&) = delete;
  GioBus& operator=(const GioBus&) = delete;
  ~GioBus() { reset(); }

  GDBusConnection* get() const { return connection_; }

  // A synchronous method call without flags. The reply, or the text of the failure.
  // `argument` stays the caller's.
  std::expected<GioVariant, std::string> call_sync(std::string_view bus_name, std::string_view object_path,
                                                    std::string_view interface, std::string_view method,
                                                    const GioVariant& argument, std::string_view reply_type,
                                                    int timeout_ms) const;

 private:
  void reset() {
    if (connection_) table_->g_object_unref(std::exchange(connection_, nullptr));
  }
  const GioTable* table_;
  GDBusConnection* connection_;
};

// A text from GLib: each ill-formed UTF-8 sequence becomes U+FFFD. Null gives "".
std::string glib_text(const char* text);

// The error's message ("(no message)" when it has none); the error is freed in any case.
std::string gerror_text(const GioTable& table, GError* error);

// The texts of a null-terminated array, in order; the array is then handed to `free_fn`.
// A null array gives an empty list and frees nothing.
template <class Array, std::invocable<Array> Free>
  requires std::convertible_to<Array, const gchar* const*>
std::vector<std::string> strv_to_list(Array array, Free&& free_fn) {
  std::vector<std::string> out;
  if (array == nullptr) return out;
  for (const gchar* const* p = array; *p != nullptr; ++p) out.push_back(glib_text(*p));
  std::forward<Free>(free_fn)(array);
  return out;
}

}  // namespace corvane
