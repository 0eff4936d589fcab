// The checks and error bookkeeping every toolkit operation shares.
#ifndef ZXPKI_STANDIN_CALL_GUARD_H
#define ZXPKI_STANDIN_CALL_GUARD_H

#include <openssl/err.h>

#include "lumiqex_ops.h"

namespace zxstandin {

// Records code as the calling thread's last error and returns it.
int fail(int code);
void clear_last_error();
int last_error();

// 0 when the call may go on: the interface version is served and the toolkit
// is initialised; otherwise the recorded error code.
int check_call(int version);

// True for a negative length, or a length with no data behind it.
bool bad_input(const void* data, int length);

// check_call, then the checks of a call that feeds data into an open
// context (digest, HMAC or cipher): 0 when it may go on.
template <typename Context>
int check_feed(int version, const Context* ctx, const void* data, int length)
{
    if (int refused = check_call(version))
        return refused;
    if (ctx == nullptr || bad_input(data, length))
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (ctx->finished)
        return fail(LUMIQEX_ERR_STATE);
    return 0;
}

// Keeps the errors OpenSSL queues during one operation out of the calling
// thread's queue: the host may use the same libcrypto and its own errors
// must stay as they were.
class OpensslErrorScope {
public:
    OpensslErrorScope() { ERR_set_mark(); }
    ~OpensslErrorScope() { ERR_pop_to_mark(); }
    OpensslErrorScope(const OpensslErrorScope&) = delete;
    OpensslErrorScope& operator=(const OpensslErrorScope&) = delete;
};

} // namespace zxstandin

#endif
