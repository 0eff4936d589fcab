/*
 * Runs the server's side of one agent handshake and reports how it ended. A fault that closes or
 * garbles the exchange is played out by hand, and the library's responder never runs. Otherwise
 * the responder gets a fresh random seed, the option bits from the configuration and LookUpSecret
 * as its callback, which reaches the server's secret table through a LookupContext. That context
 * also carries the agent's name back out, and after an accepted handshake the class of the
 * installed cipher tells which form was agreed.
 */
#include "VqTestHandshake.h"

#include <sys/random.h>

#include <cstring>

#include "AesCryptoProviderTLI.h"
#include "RC2CryptoProviderTLI.h"
#include "RC4CryptoProviderTLI.h"
#include "VqAgentTliClientSocketProvider.h"
#include "VqAgentTliCryptoProvider.h"
#include "VqHandshake.h"
#include "VqSecureZero.h"
#include "VqTestServerState.h"
#include "VqTliBuffer.h"

namespace {

const int kHelloTimeoutSeconds = 10;
const int kSeedLength = 32;

/* What the responder's look-up sees of the server. */
struct LookupContext {
    VqTestServerState* state;
    std::string agentName;
};

// Returns 0 when the look-up succeeds and -1 when it does not. The name is noted before the fault
// is tested, so the outcome still names an agent that UnknownAgent turns away.
int LookUpSecret(void* context, const char* agentName, int op, SHAREDSECRETINFO& info)
{
    LookupContext& lookup = *static_cast<LookupContext*>(context);
    // Only the first non-empty name is kept; later look-ups in the same handshake leave it alone.
    if (agentName != nullptr && lookup.agentName.empty())
        lookup.agentName = agentName;
    if (lookup.state->faults.handshakeFault.load() == VqTestHandshakeFault::UnknownAgent)
        return -1;
    const CVqTestSecretTable& secrets = lookup.state->config.secrets;
    switch (op) {
    case VQ_SECRET_LOOKUP_CURRENT: {
        long time = 0;
        if (!secrets.Current(agentName, info.secret, time))
            return -1;
        info.time = time;
        return 0;
    }
    // A previous secret is reported with time 0, as the table's look-up for it yields no time.
    case VQ_SECRET_LOOKUP_PREVIOUS:
        info.time = 0;
        return secrets.Previous(agentName, info.secret) ? 0 : -1;
    case VQ_SECRET_LOOKUP_AUTHENTICATED:
        return 0;
    default:
        return -1;
    }
}

// Tells the form from the provider's run-time class. With no provider installed every cast yields
// null and the form is None.
VqTestCipherForm FormOf(const CVqAgentTliCryptoProvider& cipher)
{
    CCryptoProviderTLI* installed = cipher.GetCryptoProvider();
    if (dynamic_cast<CAesCryptoProviderTLI*>(installed) != nullptr)
        return VqTestCipherForm::Aes;
    if (dynamic_cast<CRC2CryptoProviderTLI*>(installed) != nullptr)
        return VqTestCipherForm::Rc2;
    if (dynamic_cast<CRC4CryptoProviderTLI*>(installed) != nullptr)
        return VqTestCipherForm::Rc4;
    return VqTestCipherForm::None;
}

/* The faults that need the hello read by hand. */
void SpoilHandshake(CVqAgentTliClientSocketProvider& connection, VqTestHandshakeFault fault)
{
    CVqTliBuffer hello(1024, CVqTliBuffer::kMinBlockSize);
    if (connection.ReceiveBuffer(hello, kHelloTimeoutSeconds) <= 0)
        return;
    // The hello's content is never looked at; receiving it only makes the fault strike after the
    // agent has sent it.
    hello.ZeroFill();
    if (fault == VqTestHandshakeFault::BadReply) {
        /* Long enough to be read, but without the reply marker. */
        CVqTliBuffer reply(1024, CVqTliBuffer::kMinBlockSize);
        reply.ZeroFill();
        connection.SendMsg(reply.GetBuffer(), 40);
    }
}

} // namespace

const char* VqTestCipherFormName(VqTestCipherForm form)
{
    switch (form) {
    case VqTestCipherForm::Aes:
        return "AES";
    case VqTestCipherForm::Rc2:
        return "legacy RC2";
    case VqTestCipherForm::Rc4:
        return "legacy RC4";
    case VqTestCipherForm::None:
        break;
    }
    return "none";
}

VqTestHandshakeOutcome VqTestRespond(CVqAgentTliClientSocketProvider& connection,
                                     CVqAgentTliCryptoProvider& cipher, VqTestServerState& state)
{
    VqTestHandshakeOutcome outcome;
    // Read once, so the test below and SpoilHandshake act on the same fault even if another thread
    // changes it meanwhile. UnknownAgent passes through here and takes effect in LookUpSecret.
    const VqTestHandshakeFault fault = state.faults.handshakeFault.load();
    if (fault == VqTestHandshakeFault::CloseAfterHello || fault == VqTestHandshakeFault::BadReply) {
        SpoilHandshake(connection, fault);
        return outcome;
    }

    unsigned char seed[kSeedLength];
    // A short read counts as a failure too: the responder must not start with a partly filled
    // seed.
    if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        outcome.result = VQ_RESPONDER_INTERNAL_ERROR;
        return outcome;
    }
    unsigned char options = 0;
    if (state.config.allow56BitKeys)
        options |= VQ_RESPONDER_ALLOW_56BIT;
    if (state.config.legacyRc2)
        options |= VQ_RESPONDER_LEGACY_RC2;

    LookupContext lookup{&state, std::string()};
    int agentVersion = 0;
    outcome.result = connection.Handshake(&lookup, LookUpSecret, &cipher, seed, sizeof seed,
                                          agentVersion, options);
    VqSecureZero(seed, sizeof seed);
    // Both accepted results count as success; a match on the previous secret sets ok and
    // previousSecret together.
    outcome.ok = outcome.result == VQ_RESPONDER_ACCEPTED ||
                 outcome.result == VQ_RESPONDER_ACCEPTED_PREVIOUS;
    outcome.previousSecret = outcome.result == VQ_RESPONDER_ACCEPTED_PREVIOUS;
    // Version and name are copied for refused handshakes as well; the name stays empty if no
    // look-up supplied one.
    outcome.agentVersion = agentVersion;
    outcome.agentName = lookup.agentName;
    if (outcome.ok)
        outcome.form = FormOf(cipher);
    return outcome;
}
