#include "sys/linux/gsettings_watch.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "sys/linux/glib_gate.h"
#include "sys/linux/gsettings.h"
#include "util/channel.h"
#include "util/thread_name.h"

namespace corvane {

namespace {

constexpr std::string_view kSchema = "org.gnome.system.proxy";
constexpr std::array<std::string_view, 4> kChildren = {"http", "https", "ftp", "socks"};

// What the thread reports once: connected (none), or why not.
using Readiness = std::optional<Error>;

Error io_failure(std::string_view context, std::string message) {
  return Error::io(context, std::make_error_code(std::errc::io_error), std::move(message));
}

Error not_installed(std::string_view subject) {
  return io_failure("subscribing to org.gnome.system.proxy", std::string(subject) + " is not installed");
}

// What GLib holds for one connection: a copy of the trigger's sending end of its own, and
// the context that counts the connection.
struct GSettingsTrigger {
  TriggerSender trigger;
  std::shared_ptr<MainContextHolder> context;
};

void on_gsettings_changed(GSettings*, const char*, gpointer user_data) {
  (void)static_cast<GSettingsTrigger*>(user_data)->trigger.try_send(util::Signal{});
}

void free_gsettings_trigger(gpointer data, GClosure*) {
  std::unique_ptr<GSettingsTrigger> box(static_cast<GSettingsTrigger*>(data));
  box->trigger.close();  // the sending end goes first: the channel may lose its last sender here
  box->context->connection_dropped();
}

// The settings objects of the children the schema lists and whose own schema is
// installed, in table order.
std::vector<GioSettings> gsettings_child_settings(const GioSettings& settings, const GioSchema& schema,
                                                  GSettingsSchemaSource* source) {
  std::vector<GioSettings> out;
  for (std::string_view name : kChildren) {
    if (!gsettings_child_schema(source, schema, name)) continue;  // the schema found is released at once
    out.push_back(settings.child(name));
  }
  return out;
}

// Inside GLib from start to end, but for the sleeps in the context's poll.
void gsettings_thread_main(TriggerSender trigger, std::shared_ptr<MainContextHolder> context,
                           std::shared_ptr<std::atomic<bool>> stop_flag, util::Sender<Readiness> ready) {
  util::set_current_thread_name("corvane-gsettings");
  const InsideGlib inside;
  // Released before the thread leaves GLib: it may be the context's last holder.
  const std::shared_ptr<MainContextHolder> main_context = std::move(context);
  const GioTable& table = main_context->table();
  table.g_main_context_push_thread_default(main_context->get());
  auto subscribed = subscribe_gsettings(trigger, main_context);
  if (subscribed) {
    (void)ready.try_send(Readiness{});
    ready.close();
    while (!stop_flag->load(std::memory_order_acquire)) {
      table.g_main_context_iteration(main_context->get(), TRUE);
    }
    // Each object released in list order; GLib then drops its connections and their senders.
    for (GioSettings& object : *subscribed) GioSettings released = std::move(object);
  } else {
    (void)ready.try_send(Readiness{std::move(subscribed.error())});
  }
  // A change that GLib queued after the last iteration still holds its object, and with it
  // the object's trigger senders: the backend thread would wait for them for ever. Running
  // the context until GLib has dropped every connection lets go of them all.
  main_context->run_until_released();
  table.g_main_context_pop_thread_default(main_context->get());
}

}  // namespace

std::expected<std::vector<GioSettings>, Error> subscribe_gsettings(
    const TriggerSender& trigger, const std::shared_ptr<MainContextHolder>& context) {
  const GioTable* table = GioTable::get();
  if (table == nullptr) return std::unexpected(not_installed("GLib"));
  GSettingsSchemaSource* source = table->g_settings_schema_source_get_default();
  if (source == nullptr) return std::unexpected(not_installed("the default GSettings schema source"));
  std::optional<GioSchema> schema = table->lookup_schema(source, kSchema);
  if (!schema) return std::unexpected(not_installed(kSchema));

  std::vector<GioSettings> objects;
  objects.push_back(schema->new_settings());
  for (GioSettings& child : gsettings_child_settings(objects.front(), *schema, source)) {
    objects.push_back(std::move(child));
  }
  for (const GioSettings& object : objects) {
    for (const char* signal : {"changed", "writable-changed"}) {
      context->connect(object, signal, reinterpret_cast<GCallback>(&on_gsettings_changed),
                       new GSettingsTrigger{trigger, context}, &free_gsettings_trigger);
    }
  }
  return objects;
}

std::expected<std::optional<GSettingsThread>, Error> start_gsettings_thread(TriggerSender trigger) {
  if (!gsettings_notifications_reach_this_process()) {
    // A subscription here would run, and never hear of a change. The parent found GLib and
    // the schema (its reading kept subscriptions to it), so this is no "unavailable"; and
    // the answer needs no GLib call, which a child is better without.
    return std::unexpected(io_failure("subscribing to org.gnome.system.proxy in a child of fork",
                                      "GLib delivers the settings' changes to the parent process"));
  }
  std::shared_ptr<MainContextHolder> main_context;
  {
    const InsideGlib inside;
    const GioTable* table = GioTable::get();
    if (table == nullptr) return std::nullopt;
    GSettingsSchemaSource* source = table->g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    if (!table->lookup_schema(source, kSchema)) return std::nullopt;  // only a test; released at once
    main_context = MainContextHolder::create(*table);
  }
  // Outside GLib from here: the new thread enters it, and this one waits for the thread.
  // On every way out but success, this copy of the context goes inside GLib again.
  auto release = [&main_context] {
    const InsideGlib inside;
    main_context.reset();
  };
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto [ready_tx, ready_rx] = util::make_channel<Readiness>();

  std::thread thread;
  try {
    thread = std::thread(gsettings_thread_main, std::move(trigger), main_context, stop_flag, std::move(ready_tx));
  } catch (const std::system_error& e) {
    release();
    return std::unexpected(Error::io("spawning the corvane GSettings thread", e.code()));
  }

  auto report = ready_rx.recv();
  if (!report) {
    thread.detach();  // ended without a word; not waited for
    release();
    return std::unexpected(
        io_failure("starting the corvane GSettings thread", "the watcher thread exited before it became ready"));
  }
  if (*report) {
    thread.join();
    release();
    return std::unexpected(std::move(**report));
  }
  return GSettingsThread(std::move(stop_flag), std::move(main_context), std::move(thread));
}

void GSettingsThread::stop() {
  if (!stop_flag_ || !main_context_) return;  // moved from, or stopped already
  stop_flag_->store(true, std::memory_order_seq_cst);
  {
    const InsideGlib inside;
    main_context_->table().g_main_context_wakeup(main_context_->get());
  }
  // Joined outside GLib: the thread comes back inside after its poll, and a fork waiting
  // meanwhile would wait for this thread as this thread waits for it.
  if (thread_.joinable()) thread_.join();
  const InsideGlib inside;
  main_context_.reset();
}

}  // namespace corvane
