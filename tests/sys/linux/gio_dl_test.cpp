#include "sys/linux/gio_dl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "sys/linux/subprocess.h"

namespace corvane {
namespace {

using testing::Environment;
using testing::run_process;
using testing::TempDir;

// GLib functions the tests use beyond the table, from the copy the table loaded.
template <class F>
F glib_extra(const char* name) {
  EXPECT_NE(GioTable::get(), nullptr);  // loads GLib into this process
  void* h = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr);
  void* p = h ? dlsym(h, name) : nullptr;
  EXPECT_NE(p, nullptr) << name;
  if (h) dlclose(h);
  return std::bit_cast<F>(p);
}

const GioTable& table() {
  const GioTable* t = GioTable::get();
  if (t == nullptr) throw std::runtime_error("GLib is not installed here");
  return *t;
}

TEST(GioTable, LoadsTheInstalledLibrariesOnceWithEveryFunction) {
  const GioTable* first = GioTable::get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GioTable::get(), first);
  std::vector<std::string> unresolved;
#define CHECK_RESOLVED(lib, name) \
  if (first->name == nullptr) unresolved.push_back(#name);
  CORVANE_GIO_FUNCTIONS(CHECK_RESOLVED)
#undef CHECK_RESOLVED
  EXPECT_TRUE(unresolved.empty()) << unresolved.front();
}

TEST(GioTable, LoadNamesTheLibraryThatDidNotOpen) {
  struct Case {
    GioLibraryFiles files;
    std::string library;
  };
  const std::vector<Case> cases = {
      {{"libcorvane-missing-glib.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0"}, "libcorvane-missing-glib.so.0"},
      {{"libglib-2.0.so.0", "libcorvane-missing-gobject.so.0", "libgio-2.0.so.0"}, "libcorvane-missing-gobject.so.0"},
      {{"libglib-2.0.so.0", "libgobject-2.0.so.0", "libcorvane-missing-gio.so.0"}, "libcorvane-missing-gio.so.0"},
  };
  for (const Case& c : cases) {
    auto loaded = GioTable::load(c.files);
    ASSERT_FALSE(loaded.has_value()) << c.library;
    EXPECT_EQ(loaded.error().library, c.library);
    EXPECT_EQ(loaded.error().symbol, "");
    EXPECT_NE(loaded.error().message.find(c.library), std::string::npos) << loaded.error().message;
  }
}

TEST(GioTable, LoadNamesTheFirstMissingFunctionInTableOrder) {
  struct Case {
    GioLibraryFiles files;
    std::string library;
    std::string symbol;
  };
  // A library that lacks the functions expected from it, opened in its place. GObject and
  // GIO depend on GLib, so GLib's functions would still be found through them.
  const std::vector<Case> cases = {
      {{"libstdc++.so.6", "libgobject-2.0.so.0", "libgio-2.0.so.0"}, "libstdc++.so.6", "g_free"},
      {{"libglib-2.0.so.0", "libglib-2.0.so.0", "libgio-2.0.so.0"}, "libglib-2.0.so.0", "g_object_unref"},
      {{"libglib-2.0.so.0", "libgobject-2.0.so.0", "libgobject-2.0.so.0"}, "libgobject-2.0.so.0",
       "g_settings_schema_source_get_default"},
  };
  for (const Case& c : cases) {
    auto loaded = GioTable::load(c.files);
    ASSERT_FALSE(loaded.has_value()) << c.symbol;
    EXPECT_EQ(loaded.error().library, c.library);
    EXPECT_EQ(loaded.error().symbol, c.symbol);
    EXPECT_NE(loaded.error().message.find(c.symbol), std::string::npos) << loaded.error().message;
  }
  // The real libraries under their own names give a complete table.
  EXPECT_TRUE(GioTable::load().has_value());
}

// Counting stand-ins for GLib's release functions, installed in a copy of the table.
int g_error_frees = 0;
void counting_error_free(GError* e) {
  ++g_error_frees;
  table().g_error_free(e);
}

TEST(GioTable, GErrorTextTakesTheMessageAndFreesTheErrorOnce) {
  using NewLiteral = GError* (*)(GQuark, gint, const gchar*);
  auto new_literal = glib_extra<NewLiteral>("g_error_new_literal");
  GioTable t = table();
  t.g_error_free = counting_error_free;

  struct Case {
    const char* message;  // null: the error carries none
    std::string text;
  };
  const std::vector<Case> cases = {
      {"The name is not activatable", "The name is not activatable"},
      {nullptr, "(no message)"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"", ""},
  };
  for (const Case& c : cases) {
    GError* e = new_literal(1, 2, c.message ? c.message : "placeholder");
    if (c.message == nullptr) {
      t.g_free(e->message);
      e->message = nullptr;
    }
    g_error_frees = 0;
    EXPECT_EQ(gerror_text(t, e), c.text);
    EXPECT_EQ(g_error_frees, 1) << c.text;
  }
}

TEST(GioTable, StrvToListConvertsInOrderAndFreesTheArrayOnce) {
  const char* items[] = {"localhost", "bad\xC3(", "", "\xF0\x9F\x98\x80", nullptr};
  int frees = 0;
  const char* const* freed = nullptr;
  auto list = strv_to_list(static_cast<const char* const*>(items), [&](const char* const* a) {
    ++frees;
    freed = a;
  });
  EXPECT_EQ(list, (std::vector<std::string>{"localhost", "bad\xEF\xBF\xBD(", "", "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(freed, items);

  frees = 0;
  auto none = strv_to_list(static_cast<const char* const*>(nullptr), [&](const char* const*) { ++frees; });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(frees, 0);
}

int unrefs = 0;
void* last_unref = nullptr;
void count_variant_unref(GVariant* v) {
  ++unrefs;
  last_unref = v;
}
void count_object_unref(gpointer o) {
  ++unrefs;
  last_unref = o;
}
void count_schema_unref(GSettingsSchema* s) {
  ++unrefs;
  last_unref = s;
}

// Each wrapper releases its pointer exactly once, however it is moved around.
template <class Wrapper, class Make>
void check_release_once(Make make, void* a, void* b) {
  unrefs = 0;
  {
    Wrapper w1 = make(a);
    Wrapper w2 = std::move(w1);  // the moved-from wrapper holds nothing
    EXPECT_EQ(unrefs, 0);
    Wrapper w3 = make(b);
    w3 = std::move(w2);  // w3 gives up b, takes a
    EXPECT_EQ(unrefs, 1);
    EXPECT_EQ(last_unref, b);
  }
  EXPECT_EQ(unrefs, 2);
  EXPECT_EQ(last_unref, a);
}

TEST(GioTable, WrappersReleaseTheirReferenceExactlyOnce) {
  GioTable t = table();
  t.g_variant_unref = count_variant_unref;
  t.g_object_unref = count_object_unref;
  t.g_settings_schema_unref = count_schema_unref;
  // The pointers are only handed back to the counting functions, never used.
  int x = 0, y = 0;
  void* a = &x;
  void* b = &y;
  check_release_once<GioVariant>([&](void* p) { return GioVariant(t, static_cast<GVariant*>(p)); }, a, b);
  check_release_once<GioSettings>([&](void* p) { return GioSettings(t, static_cast<GSettings*>(p)); }, a, b);
  check_release_once<GioBus>([&](void* p) { return GioBus(t, static_cast<GDBusConnection*>(p)); }, a, b);
  check_release_once<GioSchema>(
      [&](void* p) { return GioSchema(t, "org.example", static_cast<GSettingsSchema*>(p)); }, a, b);
}

TEST(GioTable, LookupArgumentIsAnOwnedOneStringTuple) {
  const GioTable& t = table();
  auto is_floating = glib_extra<gboolean (*)(GVariant*)>("g_variant_is_floating");
  auto type_string = glib_extra<const gchar* (*)(GVariant*)>("g_variant_get_type_string");
  auto get_string = glib_extra<const gchar* (*)(GVariant*, gsize*)>("g_variant_get_string");
  GioVariant arg = t.lookup_argument("https://corvane-probe.invalid/");
  ASSERT_NE(arg.get(), nullptr);
  EXPECT_FALSE(is_floating(arg.get()));
  EXPECT_STREQ(type_string(arg.get()), "(s)");
  GioVariant child(t, t.g_variant_get_child_value(arg.get(), 0));
  EXPECT_STREQ(get_string(child.get(), nullptr), "https://corvane-probe.invalid/");
}

TEST(GioTable, TheLibraryAndTheTestsLinkNoGLib) {
  // GLib is opened at run time only; a NEEDED entry for it would make the module fail to
  // load where GLib is not installed.
  for (const std::string& file : {std::string("/proc/self/exe"), std::string(CORVANE_GIO_HELPER)}) {
    auto r = run_process({"/usr/bin/readelf", "-d", "-W", file}, Environment::inherited());
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;  // the listing is real
    for (const char* lib : {"libglib-2.0", "libgobject-2.0", "libgio-2.0"})
      EXPECT_EQ(r.out.find(lib), std::string::npos) << file << " needs " << lib;
  }
}

// ---------------------------------------------------------------------------------------
// The process-wide table, in helper processes whose loader is audited.

struct AuditedRun {
  testing::ProcessResult result;
  std::vector<std::string> searches;  // library names searched, in order

  long count(std::string_view name) const { return std::ranges::count(searches, std::string(name)); }
};

AuditedRun run_audited(std::vector<std::string> args, const std::string& hide, const std::string& redirect = "") {
  TempDir dir;
  auto log = std::filesystem::path(dir.path()) / "audit.log";
  Environment env = Environment::inherited();
  env.set("LD_AUDIT", CORVANE_HIDE_GLIB_AUDIT).set("CORVANE_AUDIT_LOG", log.string());
  // The sanitizer runtime's own link-order check counts the audit module as a library.
  env.set("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1");
  if (!hide.empty()) env.set("CORVANE_AUDIT_HIDE", hide);
  if (!redirect.empty()) env.set("CORVANE_AUDIT_REDIRECT", redirect);
  args.insert(args.begin(), CORVANE_GIO_HELPER);
  AuditedRun run{run_process(std::move(args), env), {}};
  std::string text = testing::read_file(log);
  for (std::size_t pos = 0; pos < text.size();) {
    auto nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    if (line.starts_with("search ")) run.searches.emplace_back(line.substr(7));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return run;
}

TEST(GioTableProcess, WithoutTheLibrariesTheTableIsAbsentAndNeverLoadedAgain) {
  struct Case {
    std::string hide;
    std::string redirect;
    long glib, gobject, gio;  // searches expected for each library
  };
  const std::vector<Case> cases = {
      {"libglib-2.0.so.0:libgobject-2.0.so.0:libgio-2.0.so.0", "", 1, 0, 0},
      {"libgio-2.0.so.0", "", 1, 1, 1},
      {"libgobject-2.0.so.0", "", 1, 1, 0},
      // GIO present but holding none of its functions: the table is absent as a whole.
      {"", "libgio-2.0.so.0=libgobject-2.0.so.0", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hide + c.redirect);
    AuditedRun run = run_audited({"table"}, c.hide, c.redirect);
    ASSERT_TRUE(run.result.ok()) << run.result.describe();
    EXPECT_EQ(run.result.out, "first: absent\nsecond: absent\nsame: yes\n");
    // Nothing of the loader's text is shown.
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.count("libglib-2.0.so.0"), c.glib);
    EXPECT_EQ(run.count("libgobject-2.0.so.0"), c.gobject);
    EXPECT_EQ(run.count("libgio-2.0.so.0"), c.gio);
  }
}

TEST(GioTableProcess, ConcurrentFirstRequestsShareOneLoad) {
  for (const std::string& hide : {std::string(), std::string("libgio-2.0.so.0")}) {
    AuditedRun run = run_audited({"table-race", "8"}, hide);
    ASSERT_TRUE(run.result.ok()) << run.result.describe();
    EXPECT_EQ(run.result.out, std::string("table: ") + (hide.empty() ? "present" : "absent") + "\nsame: yes\n");
    EXPECT_EQ(run.count("libglib-2.0.so.0"), 1);
    EXPECT_EQ(run.count("libgobject-2.0.so.0"), 1);
    EXPECT_EQ(run.count("libgio-2.0.so.0"), 1);
  }
}

}  // namespace
}  // namespace corvane
