/*
 * What the stand-in PKI toolkit exports besides its dispatch-table entry:
 * a record of the calls its sub-library loaders and unload entries received,
 * so tests can see what the loader passed them.
 */
#ifndef ZXPKI_STANDIN_H
#define ZXPKI_STANDIN_H

#define ZXPKI_STANDIN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One slot of the toolkit's dispatch table. */
typedef void (*zxpki_slot_fn)(void);

/* Fills the dispatch table's slots (at least 666 of them): 0; version 337
 * only, any other version gives -3 and leaves the table untouched. */
ZXPKI_STANDIN_EXPORT int zxpki_lib_get_interface(unsigned long version, zxpki_slot_fn* table);
typedef int (*zxpki_get_interface_fn)(unsigned long version, zxpki_slot_fn* table);

/* A sub-library loader's name callback. */
typedef const char* (*zxpki_name_callback)(unsigned long which);

/* The last call a sub-library loader received. */
#define ZXPKI_STANDIN_PATH_MAX 1024
typedef struct zxpki_standin_loader_call {
    int calls; /* how many calls so far */
    int version;
    char path[ZXPKI_STANDIN_PATH_MAX]; /* the path argument, cut to fit; "" for null */
    int path_was_null;
    zxpki_name_callback name_callback;
} zxpki_standin_loader_call;

/* Copies the record of the loader in slot 642, 643 or 644: 0; another slot -1. */
ZXPKI_STANDIN_EXPORT int zxpki_standin_loader_call_get(int slot, zxpki_standin_loader_call* out);
/* How often the unload entry in slot 1, 3 or 5 ran (-1 for another slot);
 * version receives the last version passed (may be null). */
ZXPKI_STANDIN_EXPORT int zxpki_standin_unload_calls(int slot, int* version);

#ifdef __cplusplus
}
#endif

#endif
