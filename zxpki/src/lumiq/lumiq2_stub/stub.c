/*
 * Loader of the PKI toolkit library: finds the toolkit's directory, opens
 * libzxpki.so, has it fill the dispatch table and load its sub-libraries,
 * and counts loads so the library stays open until the last unload.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumiqex_loader.h"
#include "lumiqex_ops.h"

lumiq_method_t lumiq_method_tbl[LUMIQEX_TABLE_SLOTS];
void* handle_zxpki;
int lumiq2_lib_initialized;
pthread_mutex_t stub_load_functions_lock = PTHREAD_MUTEX_INITIALIZER;

/* How much of each environment value or path is used. */
enum {
    kPathChars = 255,      /* a library path, ZXPKIHOME, the home directory */
    kShcompChars = 246,    /* ZXSHCOMP, before "/ZXPKI" is appended */
    kHomeInDirChars = 217, /* the home in front of the library subdirectory */
    kFileChars = 4095      /* the directory and the library's file name */
};

static const char kShcompSuffix[] = "/ZXPKI";
static const char kLibrarySubdir[] = "/ZXPKI5/Linux/amd64/64/lib/";
static const char kDefaultLibrary[] = "libzxpki.so";

typedef int (*get_interface_t)(unsigned long version, lumiq_method_t* table);
typedef int (*sub_loader_t)(int version, const char* path, lumiqex_name_callback_t nameCallback);
typedef void (*unload_entry_t)(unsigned version);

/* The directory and file of the loaded toolkit. The sub-libraries are told
 * them by pointer and may keep it, so they outlive the load call; written
 * only under the lock while nothing is loaded. */
static char loaded_directory[kPathChars + 1];
static char loaded_file[kFileChars + 1];

#define LOADER_TRACE(out, format, ...)                                                             \
    do {                                                                                           \
        if (out)                                                                                   \
            fprintf(out, "*** [%s:%d] ***\t" format, __FILE__, __LINE__, __VA_ARGS__);             \
    } while (0)

/* Copies at most limit characters of src, always terminated. */
static void copy_bounded(char* dst, size_t limit, const char* src)
{
    size_t n = strnlen(src, limit);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

static const char* or_null_text(const char* value)
{
    return value ? value : "NULL";
}

/* Any ZXPKI_INIT_DEBUG traces; exactly "1" lets ZXPKI_INIT_DEBUG_FILE take
 * the trace, which otherwise goes to standard error. */
static FILE* open_trace(void)
{
    const char* debug = getenv("ZXPKI_INIT_DEBUG");
    if (!debug)
        return NULL;
    const char* file = getenv("ZXPKI_INIT_DEBUG_FILE");
    if (strcmp(debug, "1") == 0 && file) {
        FILE* out = fopen(file, "a+");
        if (out)
            return out;
    }
    return stderr;
}

static void close_trace(FILE* out)
{
    if (out && out != stderr)
        fclose(out);
}

static void clear_table(void)
{
    memset(lumiq_method_tbl, 0, sizeof lumiq_method_tbl);
}

static void print_guidance(void)
{
    fputs("Please check atleast one of the following conditions are met.\n", stderr);
    fputs("\t*) Set ZXPKIHOME environment variable. \n", stderr);
    fputs("\t*) Pass valid second parameter to lumiq_lib_init function. Ex: if the second "
          "parameter is /a/b/c/[lib]zxcrypto2.[dll][so][sl], it is assumed that /a/b/c has all "
          "the required ZXPKI shared libraries \n",
          stderr);
}

/* The toolkit's home and library directory, from the path or else from the
 * environment; home stays empty when nothing names one. */
static void find_directory(const char* path, const char* shcomp, FILE* trace,
                           char home[kPathChars + 1], char directory[kPathChars + 1])
{
    const char* zxpkihome = getenv("ZXPKIHOME");
    LOADER_TRACE(trace, "ZXPKIHOME=[%s]\n", or_null_text(zxpkihome));
    home[0] = directory[0] = '\0';
    if (path) {
        char given[kPathChars + 1];
        copy_bounded(given, kPathChars, path);
        LOADER_TRACE(
            trace,
            "This could be a private copy (No ZXSHCOMP/ZXPKIHOME): libzxpki_pathname: [%s]\n",
            given);
        const char* slash = strrchr(given, '/');
        if (slash)
            copy_bounded(directory, (size_t)(slash - given) + 1, given);
        copy_bounded(home, kPathChars, directory);
        return;
    }
    if (zxpkihome) {
        copy_bounded(home, kPathChars, zxpkihome);
        LOADER_TRACE(trace, "ZXPKIHOME=[%s]\n", home);
    } else if (shcomp) {
        /* An empty ZXSHCOMP names no home; "/ZXPKI" alone would be the root's. */
        if (shcomp[0])
            snprintf(home, kPathChars + 1, "%.*s%s", (int)kShcompChars, shcomp, kShcompSuffix);
        LOADER_TRACE(trace, "Found ZXSHCOMP: [%s]\n", shcomp);
    }
    if (home[0])
        snprintf(directory, kPathChars + 1, "%.*s%s", (int)kHomeInDirChars, home, kLibrarySubdir);
}

static int call_sub_loader(int slot, int version, const char* path,
                           lumiqex_name_callback_t nameCallback, const char* failure)
{
    sub_loader_t loader = (sub_loader_t)lumiq_method_tbl[slot];
    if (loader(version, path, nameCallback) < 0) {
        fputs(failure, stderr);
        return -1;
    }
    return 0;
}

/* Opens the toolkit and binds the table; the caller holds the lock and the
 * toolkit is not loaded. A failure leaves nothing loaded and the table empty. */
static int load_toolkit(int version, const char* path, lumiqex_name_callback_t nameCallback,
                        const char* shcomp, FILE* trace)
{
    char home[kPathChars + 1];
    find_directory(path, shcomp, trace, home, loaded_directory);
    if (!home[0]) {
        print_guidance();
        return -1;
    }
    LOADER_TRACE(trace, "Value in lumiq_home is %s\n", home);

    const char* name = nameCallback ? nameCallback(1) : NULL;
    if (!name)
        name = kDefaultLibrary;
    int length = snprintf(loaded_file, sizeof loaded_file, "%s%s", loaded_directory, name);
    LOADER_TRACE(trace, "lib file path is [%s]\n", loaded_file);
    if (length < 0 || (size_t)length >= sizeof loaded_file) {
        /* A truncated name would open some other file. */
        fprintf(stderr, "Could not open ZXPKI shared library, errno is %d, errmsg is %s\n",
                ENAMETOOLONG, strerror(ENAMETOOLONG));
        return -1;
    }

    handle_zxpki = dlopen(loaded_file, RTLD_NOW | RTLD_GLOBAL);
    if (!handle_zxpki) {
        int error = errno;
        const char* text = dlerror();
        fprintf(stderr, "Could not open ZXPKI shared library, errno is %d, errmsg is %s\n", error,
                text ? text : "");
        return -1;
    }

    int result = -1;
    get_interface_t get_interface = (get_interface_t)dlsym(handle_zxpki, "zxpki_lib_get_interface");
    if (!get_interface) {
        fputs("Could not find zxpki_lib_get_interface function from ZXPKI library\n", stderr);
    } else if ((result = get_interface(LUMIQEX_INTERFACE_VERSION, lumiq_method_tbl)) != 0) {
        fputs("Could not get function dispatch table for ZXPKI library\n", stderr);
    } else if (!lumiq_method_tbl[LUMIQEX_SLOT_THREAD_LOADER] ||
               !lumiq_method_tbl[LUMIQEX_SLOT_CRYPTO_LOADER] ||
               !lumiq_method_tbl[LUMIQEX_SLOT_SSL_LOADER]) {
        fputs("Could not load dependency library functions\n", stderr);
        result = -1;
    } else {
        result = call_sub_loader(LUMIQEX_SLOT_CRYPTO_LOADER, version, loaded_file, nameCallback,
                                 "Call to zxopenssl_crypto_load_functions_ext failed\n");
        if (result == 0)
            result = call_sub_loader(LUMIQEX_SLOT_SSL_LOADER, version, loaded_file, nameCallback,
                                     "Call to zxopenssl_ssl_load_functions_ext failed\n");
        if (result == 0)
            result =
                call_sub_loader(LUMIQEX_SLOT_THREAD_LOADER, version, loaded_directory, nameCallback,
                                "Call to lumiqex_thread_load_functions_ext failed\n");
    }
    if (result != 0) {
        /* Empty the table before closing, so no slot points into the closed library. */
        clear_table();
        dlclose(handle_zxpki);
        handle_zxpki = NULL;
        return result;
    }
    lumiq2_lib_initialized = 1;
    return 0;
}

int lumiqex_load_functions_ext(int version, const char* libraryPath,
                               lumiqex_name_callback_t nameCallback)
{
    const char* shcomp = getenv("ZXSHCOMP");
    FILE* trace = open_trace();
    LOADER_TRACE(trace, "ZXSHCOMP=[%s]\n", or_null_text(shcomp));

    int result;
    if (pthread_mutex_lock(&stub_load_functions_lock) != 0) {
        fputs("Could not lock the mutex\n", stderr);
        result = -1;
    } else {
        if (lumiq2_lib_initialized > 0) {
            ++lumiq2_lib_initialized;
            result = 0;
        } else {
            result = load_toolkit(version, libraryPath, nameCallback, shcomp, trace);
        }
        pthread_mutex_unlock(&stub_load_functions_lock);
    }
    close_trace(trace);
    return result;
}

int lumiqex_load_functions(int version, const char* libraryPath)
{
    return lumiqex_load_functions_ext(version, libraryPath, NULL);
}

static void call_unload_entry(int slot, unsigned version)
{
    unload_entry_t entry = (unload_entry_t)lumiq_method_tbl[slot];
    if (entry)
        entry(version);
}

void lumiqex_unload_functions(unsigned version)
{
    if (pthread_mutex_lock(&stub_load_functions_lock) != 0) {
        fputs("could not set the load_functions_lock\n", stderr);
        return;
    }
    /* Only the last of the loads tears down; with nothing loaded there is
     * nothing to close. */
    if (lumiq2_lib_initialized > 0 && --lumiq2_lib_initialized == 0) {
        call_unload_entry(LUMIQEX_SLOT_UNLOAD_3, version);
        call_unload_entry(LUMIQEX_SLOT_UNLOAD_5, version);
        call_unload_entry(LUMIQEX_SLOT_UNLOAD_1, version);
        clear_table();
        if (handle_zxpki)
            dlclose(handle_zxpki);
        handle_zxpki = NULL;
    }
    pthread_mutex_unlock(&stub_load_functions_lock);
}
