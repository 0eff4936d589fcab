/*
 * The entry points that do more than forward: the initialisers load the
 * dispatch table first, the terminator unloads it after a successful
 * termination, and error_push_fmt turns its variable arguments into the
 * argument list its toolkit function takes. The rest are generated.
 */
#include <stdarg.h>

#include "lumiqex_loader.h"
#include "lumiqex_ops.h"

typedef int (*lib_init_t)(int version);
typedef int (*lib_init_2_t)(int version, int fipsOnly, const char* path);
typedef int (*lib_init_3_t)(int version, int fipsOnly, const char* path,
                            lumiqex_name_callback_t nameCallback);
typedef int (*log_set_path_t)(int version, const char* path);
typedef int (*mem_set_funcs_t)(int version, void* functions);
typedef int (*lib_term_t)(int version, void* a2, void* a3, void* a4, void* a5, void* a6);
typedef void (*error_push_t)(long a, long b, const char* format, va_list arguments);

/* The slot's function once the table is loaded; null when the load fails or
 * the toolkit has no such entry. */
static lumiq_method_t load_then_slot(int version, const char* path,
                                     lumiqex_name_callback_t nameCallback, int slot)
{
    if (lumiqex_load_functions_ext(version, path, nameCallback) != 0)
        return NULL;
    return lumiq_method_tbl[slot];
}

VQ_CAPI int lumiqex_lib_init(int version)
{
    lib_init_t f = (lib_init_t)load_then_slot(version, NULL, NULL, LUMIQEX_SLOT_lib_init);
    return f ? f(version) : -1;
}

VQ_CAPI int lumiqex_lib_init_2(int version, int fipsOnly, const char* path)
{
    lib_init_2_t f = (lib_init_2_t)load_then_slot(version, path, NULL, LUMIQEX_SLOT_lib_init_2);
    return f ? f(version, fipsOnly, path) : -1;
}

VQ_CAPI int lumiqex_lib_init_3(int version, int fipsOnly, const char* path,
                               lumiqex_name_callback_t nameCallback)
{
    lib_init_3_t f =
        (lib_init_3_t)load_then_slot(version, path, nameCallback, LUMIQEX_SLOT_lib_init_3);
    return f ? f(version, fipsOnly, path, nameCallback) : -1;
}

VQ_CAPI int lumiqex_log_set_path(int version, const char* path)
{
    log_set_path_t f =
        (log_set_path_t)load_then_slot(version, NULL, NULL, LUMIQEX_SLOT_log_set_path);
    return f ? f(version, path) : -1;
}

VQ_CAPI int lumiqex_mem_set_funcs(int version, void* functions)
{
    mem_set_funcs_t f =
        (mem_set_funcs_t)load_then_slot(version, NULL, NULL, LUMIQEX_SLOT_mem_set_funcs);
    return f ? f(version, functions) : -1;
}

/* The toolkit's terminator takes six arguments; hosts pass what they have,
 * and whatever sits in the argument registers goes on, as a direct call
 * would pass it. */
VQ_CAPI int lumiqex_lib_term(int version, ...)
{
    lib_term_t term = (lib_term_t)lumiq_method_tbl[LUMIQEX_SLOT_lib_term];
    if (!term)
        return -1;
    va_list rest;
    va_start(rest, version);
    void* a2 = va_arg(rest, void*);
    void* a3 = va_arg(rest, void*);
    void* a4 = va_arg(rest, void*);
    void* a5 = va_arg(rest, void*);
    void* a6 = va_arg(rest, void*);
    va_end(rest);
    int result = term(version, a2, a3, a4, a5, a6);
    /* A failed termination keeps the toolkit's table loaded. */
    if (result != -1)
        lumiqex_unload_functions((unsigned)version);
    return result;
}

VQ_CAPI void lumiqex_error_push_fmt(long a, long b, const char* format, ...)
{
    error_push_t push = (error_push_t)lumiq_method_tbl[LUMIQEX_SLOT_error_push_fmt];
    if (!push)
        return;
    va_list arguments;
    va_start(arguments, format);
    push(a, b, format, arguments);
    va_end(arguments);
}
