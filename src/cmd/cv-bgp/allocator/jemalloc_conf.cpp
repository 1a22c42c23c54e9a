// jemalloc's settings, read at its first allocation (MALLOC_CONF still
// overrides them). A purging thread of its own returns freed pages, so the
// RIB and session threads don't; two arenas instead of four per CPU keep
// fewer partly used pages, about 8 MiB less on a full table, at no cost in
// feed time.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,narenas:2";
}
