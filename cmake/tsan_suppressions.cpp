// Linked into every program of the ThreadSanitizer build (cmake/VqHelpers.cmake).
//
// libnng comes uninstrumented from its package. nng frees a stream dialer
// through reference counts kept in C atomics, which ThreadSanitizer does not
// see there: when nng's reaper thread drops the last reference (after a
// connection of the dialer went away), its destroy of the dialer's mutex
// looks unordered after the lock taken by nng_stream_dialer_free on the
// program's thread, although the counts order the two. Reports of a mutex
// destroyed while it seemed in use are left out.
//
// The stop of a listening socket looks through the process's file
// descriptors for its accepted connections and shuts them down below nng
// (pipeprotocol/server_close.h), while nng may close one of them: the race
// on a descriptor is meant and harmless there (a descriptor closed meanwhile
// fails the look, and one that took its number is shut down only when it is
// another connection of the same listener). Every other report stands.
extern "C" const char* __tsan_default_suppressions() {
  return "race_top:pthread_mutex_destroy\n"
         "race:vqpipe::EndAcceptedConnections\n";
}
