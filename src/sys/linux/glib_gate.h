// Keeps forks out of corvane's own work inside GLib.
//
// GLib guards its global state (the type system, signal connections, variant types, main
// contexts, the settings backends) with locks that a child of fork inherits in whatever state
// the fork found them: a lock held by another thread of the parent stays held in the child
// for good, and the child's first GLib call that needs it never returns. So every stretch
// in which a thread of corvane calls into GLib is marked with an InsideGlib, and a fork waits
// until no thread is inside such a stretch: the fork handlers registered when the library is
// loaded take the gate exclusively before the fork and give it back after it, in the parent
// and in the child. Stretches enter the gate shared, so they never wait for one another;
// once a fork waits, new stretches wait behind it, so a steady stream of readings cannot hold
// a fork off for ever.
//
// What may not happen inside the gate, because the fork waiting for it would then wait for
// ever:
// - waiting for another corvane thread that may need the gate (to enter it, or to come back
//   to it after a poll): a thread is started, joined or waited for only outside the gate;
// - taking Python's interpreter lock, or attaching to the interpreter. Python's os.fork
//   takes the import lock and stops every thread attached to the interpreter before it
//   calls fork() (and so before these handlers run), and it releases them only after
//   fork() returned. corvane works on GLib with the interpreter released, and on_change
//   is called outside the gate;
// - forking on the same thread: a fork from inside the gate (GLib starting a helper program)
//   does not wait for the gate, which it could never get; such a child only execs.
// Waiting for GLib's own threads is allowed: they never take the gate. The code GLib calls
// back (signal handlers, destroy notifiers) runs inside the stretch that made GLib call it,
// or on one of GLib's own threads; it never enters the gate itself.
//
// A stretch that sleeps in GLib's poll of a main context leaves the gate for the sleep
// (OutsideGlib), since GLib holds none of its locks there and the sleep may last long.
//
// GLib's own threads (its D-Bus worker, its worker for file monitors, dconf's) are not held
// off: a child may still inherit a lock one of them held at the fork.
#pragma once

namespace corvane {

// A stretch of a corvane thread's work inside GLib; nests on one thread.
class InsideGlib {
 public:
  InsideGlib();
  ~InsideGlib();
  InsideGlib(const InsideGlib&) = delete;
  InsideGlib& operator=(const InsideGlib&) = delete;
};

// A part of such a stretch in which the thread holds none of GLib's locks and may wait long
// (the poll of a main context): forks may go ahead meanwhile. Without an enclosing
// InsideGlib it does nothing.
class OutsideGlib {
 public:
  OutsideGlib();
  ~OutsideGlib();
  OutsideGlib(const OutsideGlib&) = delete;
  OutsideGlib& operator=(const OutsideGlib&) = delete;

 private:
  unsigned depth_;
};

// Whether the calling thread is inside GLib (for tests).
bool inside_glib();

}  // namespace corvane
