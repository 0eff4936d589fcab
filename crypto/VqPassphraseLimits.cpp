/*
 * Holds the process-wide passphrase time-outs, which start at the header's defaults and can be
 * replaced while other threads read them.
 */
#include "VqPassphraseLimits.h"

namespace {

// Constant-initialised; read and written atomically, one field at a time.
VqPassphraseTimeouts g_timeouts = {VQ_PASSPHRASE_DESCRIPTOR_TIMEOUT_MS,
                                   VQ_PASSPHRASE_TERMINAL_TIMEOUT_MS,
                                   VQ_PASSPHRASE_PROMPT_TIMEOUT_MS};

}  // namespace

// Relaxed loads give whole values but no snapshot: beside a running setter the copy may mix old
// and new fields, so treat the three as independent.
VqPassphraseTimeouts VqGetPassphraseTimeouts()
{
    VqPassphraseTimeouts t;
    t.descriptorMs = __atomic_load_n(&g_timeouts.descriptorMs, __ATOMIC_RELAXED);
    t.terminalMs = __atomic_load_n(&g_timeouts.terminalMs, __ATOMIC_RELAXED);
    t.promptMs = __atomic_load_n(&g_timeouts.promptMs, __ATOMIC_RELAXED);
    return t;
}

void VqSetPassphraseTimeouts(const VqPassphraseTimeouts& timeouts)
{
    __atomic_store_n(&g_timeouts.descriptorMs, timeouts.descriptorMs, __ATOMIC_RELAXED);
    __atomic_store_n(&g_timeouts.terminalMs, timeouts.terminalMs, __ATOMIC_RELAXED);
    __atomic_store_n(&g_timeouts.promptMs, timeouts.promptMs, __ATOMIC_RELAXED);
}
