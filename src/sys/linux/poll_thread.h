// The polling timer of a watch: the thread "corvane-poll" sends one trigger every interval
// until its stop channel's sender is dropped.
#pragma once

#include <chrono>
#include <expected>
#include <thread>

#include "error.h"
#include "sys/linux/trigger.h"
#include "util/channel.h"

namespace corvane {

// A running polling thread. Dropping `stop` (close()) makes the thread exit.
struct PollThread {
  util::Sender<util::Signal> stop;
  std::thread thread;
};

// The interval kept to 0.2 s .. 1 day.
std::chrono::nanoseconds clamp_poll_interval(std::chrono::nanoseconds interval);

// Starts "corvane-poll" with a copy of the trigger sender and the (already clamped)
// interval. The first trigger comes one interval after the start. Error: "spawning the
// corvane polling thread".
std::expected<PollThread, Error> start_poll_thread(TriggerSender trigger, std::chrono::nanoseconds interval);

// The thread's body: waits on `stop` for at most `interval` at a time; a message or every
// stop sender gone ends it, a timeout sends one trigger without waiting (a full slot is
// fine; a trigger without receiver ends the thread).
void poll_thread_main(TriggerSender trigger, util::Receiver<util::Signal> stop, std::chrono::nanoseconds interval);

}  // namespace corvane
