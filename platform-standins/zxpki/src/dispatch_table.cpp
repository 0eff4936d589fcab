// The toolkit's library entry: fills the loader's dispatch table with the
// toolkit functions, its sub-library loaders and its unload entries.
#include <cstring>
#include <mutex>
#include <type_traits>

#include "lumiqex_ops.h"
#include "lumiqex_slots.h"
#include "standin_ops.h"
#include "zxpki_standin.h"

namespace zxstandin {
namespace {

// The stand-in has no separate thread, crypto or SSL libraries; their
// loaders only record what the loader passed them.
struct CallRecords {
    // Guards all the arrays below, for the entries that write them and the exported functions that
    // read them.
    std::mutex lock;
    zxpki_standin_loader_call loaders[3] = {}; // slots 642, 643, 644
    int unloadCalls[3] = {};                   // slots 1, 3, 5
    int unloadVersions[3] = {};
};

CallRecords g_records;

// Maps a slot to its place in CallRecords::loaders. The -1 is how zxpki_standin_loader_call_get
// recognises a slot that has no record.
int loader_index(int slot)
{
    switch (slot) {
    case LUMIQEX_SLOT_THREAD_LOADER:
        return 0;
    case LUMIQEX_SLOT_CRYPTO_LOADER:
        return 1;
    case LUMIQEX_SLOT_SSL_LOADER:
        return 2;
    default:
        return -1;
    }
}

int unload_index(int slot)
{
    switch (slot) {
    case LUMIQEX_SLOT_UNLOAD_1:
        return 0;
    case LUMIQEX_SLOT_UNLOAD_3:
        return 1;
    case LUMIQEX_SLOT_UNLOAD_5:
        return 2;
    default:
        return -1;
    }
}

// Overwrites the previous record of this slot except for the count, which goes on rising. The
// index is used unchecked, so slot must be one of the three loader slots.
void record_loader(int slot, int version, const char* path, zxpki_name_callback callback)
{
    std::lock_guard<std::mutex> hold(g_records.lock);
    zxpki_standin_loader_call& call = g_records.loaders[loader_index(slot)];
    call.calls++;
    call.version = version;
    // Kept apart from path because a null path and an empty one are both stored as "".
    call.path_was_null = path == nullptr;
    call.path[0] = '\0';
    if (path != nullptr) {
        // Copies at most 1023 characters. strncpy leaves out the terminator when the path is
        // longer, so the next line sets it.
        std::strncpy(call.path, path, sizeof call.path - 1);
        call.path[sizeof call.path - 1] = '\0';
    }
    call.name_callback = callback;
}

// The loader signature carries no slot number, so each slot gets its own instance with the number
// built in. That is how calls through different table entries reach different records.
template <int Slot>
int sub_library_loader(int version, const char* path, zxpki_name_callback callback)
{
    record_loader(Slot, version, path, callback);
    return 0;
}

// One instance per unload slot, for the same reason. Slot must be one that unload_index knows, as
// the result indexes the arrays directly.
template <int Slot>
void unload_entry(int version)
{
    std::lock_guard<std::mutex> hold(g_records.lock);
    g_records.unloadCalls[unload_index(Slot)]++;
    g_records.unloadVersions[unload_index(Slot)] = version;
}

// Gives all functions the table's common pointer type. Whoever takes one out must cast it back to
// its real signature before calling it.
template <typename F>
zxpki_slot_fn as_slot(F* function)
{
    return reinterpret_cast<zxpki_slot_fn>(function);
}

} // namespace
} // namespace zxstandin

// Each toolkit function goes into its entry point's slot, and must have that
// entry point's exact signature.
#define ZXPKI_FILL(name)                                                                           \
    static_assert(std::is_same<decltype(&zxstandin::name), decltype(&lumiqex_##name)>::value,      \
                  #name);                                                                          \
    table[LUMIQEX_SLOT_##name] = zxstandin::as_slot(&zxstandin::name)

extern "C" int zxpki_lib_get_interface(unsigned long version, zxpki_slot_fn* table)
{
    // Both checks come before the first store, so a refused call leaves the table as it was.
    if (version != LUMIQEX_INTERFACE_VERSION)
        return LUMIQEX_ERR_VERSION;
    if (table == nullptr)
        return LUMIQEX_ERR_ARGUMENT;
    // Each use expands to a compile-time signature check and a store into table, so a function
    // whose signature drifts from its declared entry point stops the build. Being two statements,
    // it cannot be the body of an if without braces.
    ZXPKI_FILL(lib_init_2);
    ZXPKI_FILL(lib_term);
    ZXPKI_FILL(lib_get_mode);
    ZXPKI_FILL(error_clear);
    ZXPKI_FILL(error_code);
    ZXPKI_FILL(mem_free);
    ZXPKI_FILL(random_data);
    ZXPKI_FILL(random_seed);
    ZXPKI_FILL(create_keygen);
    ZXPKI_FILL(keygen_release);
    ZXPKI_FILL(keygen_rc2_set_effective_keylen);
    ZXPKI_FILL(keygen_hmac_set_keylen);
    ZXPKI_FILL(keygen_imp_aes_128_key);
    ZXPKI_FILL(keygen_import_rc2_key);
    ZXPKI_FILL(keygen_import_rc4_key);
    ZXPKI_FILL(keygen_import_des3_key);
    ZXPKI_FILL(keygen_import_hmac_key);
    ZXPKI_FILL(keygen_imp_p8_priv_key);
    ZXPKI_FILL(key_export);
    ZXPKI_FILL(key_release);
    ZXPKI_FILL(digest_init);
    ZXPKI_FILL(digest_update);
    ZXPKI_FILL(digest_final);
    ZXPKI_FILL(digest_release);
    ZXPKI_FILL(hmac_init);
    ZXPKI_FILL(hmac_update);
    ZXPKI_FILL(hmac_final);
    ZXPKI_FILL(hmac_release);
    ZXPKI_FILL(encrypt_init);
    ZXPKI_FILL(decrypt_init);
    ZXPKI_FILL(crypt_update);
    ZXPKI_FILL(crypt_final);
    ZXPKI_FILL(crypt_padding_mode);
    ZXPKI_FILL(crypt_release);
    ZXPKI_FILL(base64_encode);
    ZXPKI_FILL(base64_decode);
    ZXPKI_FILL(sign_init);
    ZXPKI_FILL(sign_update);
    ZXPKI_FILL(sign_final);
    ZXPKI_FILL(sign_release);
    using zxstandin::as_slot;
    // These six entries are stored without ZXPKI_FILL, so no signature check covers them; a change
    // to the loader or unload signature must be matched by hand on the calling side.
    table[LUMIQEX_SLOT_THREAD_LOADER] =
        as_slot(&zxstandin::sub_library_loader<LUMIQEX_SLOT_THREAD_LOADER>);
    table[LUMIQEX_SLOT_CRYPTO_LOADER] =
        as_slot(&zxstandin::sub_library_loader<LUMIQEX_SLOT_CRYPTO_LOADER>);
    table[LUMIQEX_SLOT_SSL_LOADER] =
        as_slot(&zxstandin::sub_library_loader<LUMIQEX_SLOT_SSL_LOADER>);
    table[LUMIQEX_SLOT_UNLOAD_1] = as_slot(&zxstandin::unload_entry<LUMIQEX_SLOT_UNLOAD_1>);
    table[LUMIQEX_SLOT_UNLOAD_3] = as_slot(&zxstandin::unload_entry<LUMIQEX_SLOT_UNLOAD_3>);
    table[LUMIQEX_SLOT_UNLOAD_5] = as_slot(&zxstandin::unload_entry<LUMIQEX_SLOT_UNLOAD_5>);
    return 0;
}

#undef ZXPKI_FILL

// Copies the whole record under the lock, so the fields belong to the same call. Before the first
// call it holds zeros, an empty path and a null callback.
extern "C" int zxpki_standin_loader_call_get(int slot, zxpki_standin_loader_call* out)
{
    int index = zxstandin::loader_index(slot);
    if (index < 0 || out == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(zxstandin::g_records.lock);
    *out = zxstandin::g_records.loaders[index];
    return 0;
}

// Returns the count, and version receives 0 if the entry has not run yet. For an unknown slot
// version is left untouched.
extern "C" int zxpki_standin_unload_calls(int slot, int* version)
{
    int index = zxstandin::unload_index(slot);
    if (index < 0)
        return -1;
    std::lock_guard<std::mutex> hold(zxstandin::g_records.lock);
    if (version != nullptr)
        *version = zxstandin::g_records.unloadVersions[index];
    return zxstandin::g_records.unloadCalls[index];
}
