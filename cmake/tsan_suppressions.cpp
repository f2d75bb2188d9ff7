// Linked into every program of the ThreadSanitizer build (cmake/VqHelpers.cmake).
//
// libnng comes uninstrumented from its package. nng frees a stream dialer
// through reference counts kept in C atomics, which ThreadSanitizer does not
// see there: when nng's reaper thread drops the last reference (after a
// connection of the dialer went away), its destroy of the dialer's mutex
// looks unordered after the lock taken by nng_stream_dialer_free on the
// program's thread, although the counts order the two. Reports of a mutex
// destroyed while it seemed in use are left out; every other report stands.
extern "C" const char* __tsan_default_suppressions() { return "race_top:pthread_mutex_destroy\n"; }
