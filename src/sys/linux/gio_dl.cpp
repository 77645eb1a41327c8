/*
 * Loads GLib, GObject and GIO with dlopen and resolves each function listed in
 * CORVANE_GIO_FUNCTIONS into a GioTable, keeping one process-wide table that is built on first use
 * inside an InsideGlib stretch. The wrapper methods of GioTable, GioSchema, GioSettings and GioBus
 * copy each name into a NUL-terminated string, call into GLib, and wrap an owned result in a
 * holder that drops its reference when destroyed. A result that GLib must give for an installed
 * schema or a declared key aborts the process when it is absent. Texts coming back from GLib pass
 * through glib_text, which makes them valid UTF-8.
 */
#include "sys/linux/gio_dl.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "sys/linux/glib_gate.h"
#include "util/unicode.h"

namespace corvane {
namespace {

// The values index `handles` in load: Glib 0, Gobject 1, Gio 2, the same order as `names`.
enum class Lib : std::uint8_t { Glib, Gobject, Gio };

// A broken GLib invariant that no settings store can cause: stop the process.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "corvane: internal error: %s\n", what);
  std::abort();
}

// A NUL-terminated copy of a name the system passes to GLib. Those names are the system's
// own constants; one holding a NUL is a programming error.
std::string c_text(std::string_view text) {
  // c_str() would cut the name at an embedded NUL, so GLib would look up a different, shorter
  // name.
  if (text.find('\0') != std::string_view::npos) fatal("a name passed to GLib holds a NUL character");
  return std::string(text);
}

// dlerror returns the last error once and then clears it; it returns null when nothing has failed
// since the previous call.
std::string loader_message() {
  const char* m = dlerror();
  return m ? std::string(m) : std::string("unknown dynamic loader error");
}

template <class F>
bool resolve(void* handle, const char* name, F& slot) {
  // Clears any earlier error, so the message read after a failed lookup belongs to this lookup.
  dlerror();
  void* p = dlsym(handle, name);
  if (p == nullptr) return false;
  slot = std::bit_cast<F>(p);
  return true;
}

}  // namespace

std::expected<GioTable, GioLoadError> GioTable::load() { return load(GioLibraryFiles{}); }

std::expected<GioTable, GioLoadError> GioTable::load(const GioLibraryFiles& files) {
  const std::array<const std::string*, 3> names = {&files.glib, &files.gobject, &files.gio};
  std::array<void*, 3> handles{};
  // Counts the handles opened so far, so close_opened closes exactly those, newest first. For
  // example, if gobject fails to open, opened is 1 and only glib is closed.
  std::size_t opened = 0;
  auto close_opened = [&] {
    while (opened > 0) dlclose(handles[--opened]);
  };

  for (const std::string* name : names) {
    dlerror();
    // RTLD_NOW resolves the library's own references at open time, so a failure shows up here.
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    void* h = dlopen(name->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      // The message is read before close_opened, whose dlclose calls could replace the loader's
      // last error.
      GioLoadError err{loader_message(), *name, {}};
      close_opened();
      return std::unexpected(std::move(err));
    }
    handles[opened++] = h;
  }

  GioTable table;
  std::optional<GioLoadError> missing;
  // Takes `slot` by reference, so the lookup writes straight into the member of `table`.
  auto one = [&](Lib lib, const char* symbol, auto& slot) {
    if (missing) return;  // the first missing function ends the lookups
    auto index = static_cast<std::size_t>(lib);
    // The error names the library file the symbol was expected in, through the same index into
    // `names`.
    if (!resolve(handles[index], symbol, slot)) missing = GioLoadError{loader_message(), *names[index], symbol};
  };
// Each X(lib, name) in the list becomes one lookup of the symbol spelled #name, stored into the
// member of the same name.
#define CORVANE_GIO_RESOLVE(lib, name) one(Lib::lib, #name, table.name);
  CORVANE_GIO_FUNCTIONS(CORVANE_GIO_RESOLVE)
#undef CORVANE_GIO_RESOLVE

  if (missing) {
    // On a missing function, the pointers already resolved are dropped together with `table`, and
    // every library is closed.
    close_opened();
    return std::unexpected(std::move(*missing));
  }
  return table;
}

const GioTable* GioTable::get() {
  const InsideGlib inside;  // the libraries' loading runs their constructors
  // Initialised once for the whole process; concurrent first callers wait for it.
  static const std::optional<GioTable> cell = []() -> std::optional<GioTable> {
    auto loaded = load();
    if (!loaded) return std::nullopt;  // why it failed is never shown
    return *loaded;
  }();
  // A pointer into static storage, valid until the process ends; it is null when the one load
  // failed.
  return cell ? &*cell : nullptr;
}

std::optional<GioSchema> GioTable::lookup_schema(GSettingsSchemaSource* source, std::string_view id) const {
  std::string name = c_text(id);
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, name.c_str(), TRUE);
  if (schema == nullptr) return std::nullopt;
  // The copied id moves into the schema, where new_settings later passes it to g_settings_new.
  return GioSchema(*this, std::move(name), schema);
}

GioVariant GioTable::lookup_argument(std::string_view uri) const {
  std::string text = c_text(uri);
  GVariant* child = g_variant_new_string(text.c_str());
  // The tuple takes in the string's floating reference; ref_sink then turns the tuple's floating
  // reference into the one that GioVariant owns.
  GVariant* tuple = g_variant_new_tuple(&child, 1);
  if (tuple == nullptr) fatal("g_variant_new_tuple gave no tuple");
  return GioVariant(*this, g_variant_ref_sink(tuple));
}

bool GioSchema::has_key(std::string_view key) const {
  std::string name = c_text(key);
  return table_->g_settings_schema_has_key(schema_, name.c_str()) != FALSE;
}

GioVariant GioSchema::key_default(std::string_view key) const {
  std::string name = c_text(key);
  GSettingsSchemaKey* k = table_->g_settings_schema_get_key(schema_, name.c_str());
  if (k == nullptr) fatal("a declared GSettings key has no key object");
  GVariant* value = table_->g_settings_schema_key_get_default_value(k);
  // The key object is released before the null check: the default value holds its own reference.
  table_->g_settings_schema_key_unref(k);
  if (value == nullptr) fatal("a declared GSettings key has no schema default");
  return GioVariant(*table_, value);
}

GioSettings GioSchema::new_settings() const {
  GSettings* s = table_->g_settings_new(id_.c_str());
  if (s == nullptr) fatal("g_settings_new gave no settings object for an installed schema");
  return GioSettings(*table_, s);
}

std::vector<std::string> GioSchema::list_children() const {
  // The list copies the texts first; only then does the lambda free GLib's array.
  return strv_to_list(table_->g_settings_schema_list_children(schema_),
                      [this](gchar** a) { table_->g_strfreev(a); });
}

GioSettings GioSettings::child(std::string_view name) const {
  std::string n = c_text(name);
  GSettings* s = table_->g_settings_get_child(settings_, n.c_str());
  if (s == nullptr) fatal("g_settings_get_child gave no settings object for a listed child");
  return GioSettings(*table_, s);
}

std::optional<GioVariant> GioSettings::user_value(std::string_view key) const {
  std::string name = c_text(key);
  GVariant* v = table_->g_settings_get_user_value(settings_, name.c_str());
  if (v == nullptr) return std::nullopt;
  return GioVariant(*table_, v);
}

bool GioSettings::is_writable(std::string_view key) const {
  std::string name = c_text(key);
  return table_->g_settings_is_writable(settings_, name.c_str()) != FALSE;
}

std::optional<GioVariant> GioSettings::default_value(std::string_view key) const {
  std::string name = c_text(key);
  GVariant* v = table_->g_settings_get_default_value(settings_, name.c_str());
  if (v == nullptr) return std::nullopt;
  return GioVariant(*table_, v);
}

std::string GioSettings::get_string(std::string_view key) const {
  std::string name = c_text(key);
  // The returned text is newly allocated: it is copied into `out` before g_free releases it.
  gchar* s = table_->g_settings_get_string(settings_, name.c_str());
  std::string out = glib_text(s);
  table_->g_free(s);
  return out;
}

bool GioSettings::get_boolean(std::string_view key) const {
  std::string name = c_text(key);
  return table_->g_settings_get_boolean(settings_, name.c_str()) != FALSE;
}

std::int32_t GioSettings::get_int(std::string_view key) const {
  std::string name = c_text(key);
  return table_->g_settings_get_int(settings_, name.c_str());
}

std::vector<std::string> GioSettings::get_strv(std::string_view key) const {
  std::string name = c_text(key);
  return strv_to_list(table_->g_settings_get_strv(settings_, name.c_str()),
                      [this](gchar** a) { table_->g_strfreev(a); });
}

std::expected<GioVariant, std::string> GioBus::call_sync(std::string_view bus_name, std::string_view object_path,
                                                         std::string_view interface, std::string_view method,
                                                         const GioVariant& argument, std::string_view reply_type,
                                                         int timeout_ms) const {
  const std::string name = c_text(bus_name), path = c_text(object_path), iface = c_text(interface),
                    member = c_text(method), type_text = c_text(reply_type);
  // The type is freed right after the call, whether a reply came back or not.
  GVariantType* type = table_->g_variant_type_new(type_text.c_str());
  GError* error = nullptr;
  GVariant* reply = table_->g_dbus_connection_call_sync(connection_, name.c_str(), path.c_str(), iface.c_str(),
                                                        member.c_str(), argument.get(), type, G_DBUS_CALL_FLAGS_NONE,
                                                        timeout_ms, nullptr, &error);
  table_->g_variant_type_free(type);
  if (reply != nullptr) {
    // A reply always comes with no error set; nothing to free.
    return GioVariant(*table_, reply);
  }
  // gerror_text frees `error`, so nothing here frees it again.
  return std::unexpected(gerror_text(*table_, error));
}

std::string glib_text(const char* text) {
  if (text == nullptr) return {};
  return unicode::to_valid_utf8_lossy(std::string_view(text));
}

std::string gerror_text(const GioTable& table, GError* error) {
  if (error == nullptr) return "(no message)";
  // An error whose message is null still gets freed and yields "(no message)".
  std::string text = error->message ? glib_text(error->message) : std::string("(no message)");
  table.g_error_free(error);
  return text;
}

}  // namespace corvane
