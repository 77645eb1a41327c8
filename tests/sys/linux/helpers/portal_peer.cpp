// A stand-in for the desktop portal on a private session bus: it owns
// org.freedesktop.portal.Desktop and answers ProxyResolver.Lookup the way the test asks.
// It links GIO itself; it is test infrastructure, not the system under test.
//
//   portal_peer LOG [SCHEME=ANSWER]...
//
// ANSWER is a list of proxy URIs separated by '|' (an empty text is an empty list), or one
// of "!error" (an error reply), "!wrong-type" (a reply holding one string instead of a
// list), "!hang" (no reply at all) and "!late" (the reply ["http://late.example:3128"], sent
// 15 s after the call: later than the reader's own limit, sooner than the bus library's
// default one). Schemes without an ANSWER get ["direct://"]. Each
// Lookup appends its URI as one line to LOG. Once it owns the name it prints "ready".
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> answers;
std::string log_path;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    auto bar = text.find('|', start);
    out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

void log_uri(const char* uri) {
  FILE* f = std::fopen(log_path.c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", uri);
  std::fclose(f);
}

// Sends the reply that "!late" holds back, from the main loop.
struct LateReply {
  GDBusConnection* connection;
  GDBusMessage* reply;
};

gboolean send_late_reply(gpointer data) {
  auto* late = static_cast<LateReply*>(data);
  g_dbus_connection_send_message(late->connection, late->reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(late->reply);
  g_object_unref(late->connection);
  delete late;
  return G_SOURCE_REMOVE;
}

GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* iface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (iface == nullptr || std::strcmp(iface, "org.freedesktop.portal.ProxyResolver") != 0 || member == nullptr ||
      std::strcmp(member, "Lookup") != 0 || path == nullptr ||
      std::strcmp(path, "/org/freedesktop/portal/desktop") != 0)
    return message;

  GVariant* body = g_dbus_message_get_body(message);
  const char* uri = "";
  if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)")))
    g_variant_get(body, "(&s)", &uri);
  log_uri(uri);
  std::string scheme(uri);
  scheme = scheme.substr(0, scheme.find("://"));
  auto it = answers.find(scheme);
  std::string answer = it == answers.end() ? std::string("direct://") : it->second;

  GDBusMessage* reply = nullptr;
  if (answer == "!hang") {
    // no reply
  } else if (answer == "!late") {
    GDBusMessage* late = g_dbus_message_new_method_reply(message);
    const char* proxies[] = {"http://late.example:3128", nullptr};
    g_dbus_message_set_body(late, g_variant_new("(^as)", proxies));
    g_timeout_add_seconds(15, send_late_reply,
                          new LateReply{static_cast<GDBusConnection*>(g_object_ref(connection)), late});
  } else if (answer == "!error") {
    reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.portal.Error.Failed",
                                                    "lookup\tfailed\x07 here");
  } else if (answer == "!wrong-type") {
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(s)", "http://proxy:3128"));
  } else {
    std::vector<std::string> list = split(answer);
    std::vector<const char*> strv;
    for (const auto& s : list) strv.push_back(s.c_str());
    strv.push_back(nullptr);
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(^as)", strv.data()));
  }
  if (reply != nullptr) {
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }
  g_object_unref(message);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: portal_peer LOG [SCHEME=ANSWER]...\n", stderr);
    return 2;
  }
  log_path = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    answers[arg.substr(0, eq)] = arg.substr(eq + 1);
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "portal_peer: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, filter, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (owned == nullptr) {
    std::fprintf(stderr, "portal_peer: %s\n", error->message);
    return 1;
  }
  guint32 result = 0;
  g_variant_get(owned, "(u)", &result);
  g_variant_unref(owned);
  if (result != 1) {
    std::fprintf(stderr, "portal_peer: could not own the name (%u)\n", result);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // until the test ends the process
  return 0;
}
