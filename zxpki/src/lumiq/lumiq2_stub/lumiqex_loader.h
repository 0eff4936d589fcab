/*
 * The run-time loader of the PKI toolkit library and its dispatch table.
 *
 * The toolkit (libzxpki.so) is not linked: the loader opens it, lets it fill
 * lumiq_method_tbl and load its sub-libraries, and counts loads so the
 * library stays open until the last unload. Every lumiqex_ entry point calls
 * through the table.
 */
#ifndef LUMIQEX_LOADER_H
#define LUMIQEX_LOADER_H

#include <pthread.h>

#include "lumiqex_slots.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lumiq_method_t)(void);

/* Returns the file name of toolkit library number n (1: the toolkit itself),
 * or null for the default name. */
typedef const char* (*lumiqex_name_callback_t)(unsigned long n);

/* The dispatch table; the toolkit fills it, the entry points read it. */
extern lumiq_method_t lumiq_method_tbl[LUMIQEX_TABLE_SLOTS];
/* The opened toolkit library, null while unloaded. */
extern void* handle_zxpki;
/* Successful loads not yet unloaded. */
extern int lumiq2_lib_initialized;
/* Serialises loading and unloading (plain, not recursive). */
extern pthread_mutex_t stub_load_functions_lock;

/* Loads the toolkit, or counts one more load when it is loaded already.
 * libraryPath names a file in the toolkit's directory (or is null to find
 * the directory from the environment). 0 on success; -1, or the toolkit's
 * non-zero table result, on failure. */
VQ_CAPI int lumiqex_load_functions_ext(int version, const char* libraryPath,
                                       lumiqex_name_callback_t nameCallback);
VQ_CAPI int lumiqex_load_functions(int version, const char* libraryPath);
/* Drops one load; the last one empties the table and closes the library. */
VQ_CAPI void lumiqex_unload_functions(unsigned version);

#ifdef __cplusplus
}
#endif

#endif
