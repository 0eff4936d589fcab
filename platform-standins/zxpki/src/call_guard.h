// The checks and error bookkeeping every toolkit operation shares.
#ifndef ZXPKI_STANDIN_CALL_GUARD_H
#define ZXPKI_STANDIN_CALL_GUARD_H

#include <openssl/err.h>

namespace zxstandin {

// Records code as the calling thread's last error and returns it.
int fail(int code);
void clear_last_error();
int last_error();

// 0 when the call may go on: the interface version is served and the toolkit
// is initialised; otherwise the recorded error code.
int check_call(int version);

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

}  // namespace zxstandin

#endif
