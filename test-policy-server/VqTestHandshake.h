#ifndef VQ_TEST_HANDSHAKE_H
#define VQ_TEST_HANDSHAKE_H

#include <string>

class CVqAgentTliClientSocketProvider;
class CVqAgentTliCryptoProvider;
struct VqTestServerState;

/* The session cipher a handshake installed. */
enum class VqTestCipherForm { None, Aes, Rc2, Rc4 };

const char* VqTestCipherFormName(VqTestCipherForm form);

struct VqTestHandshakeOutcome {
    bool ok = false;
    int result = 0;          /* the responder's result; 0 when a fault spoiled the handshake */
    bool previousSecret = false;
    VqTestCipherForm form = VqTestCipherForm::None;
    int agentVersion = 0;
    std::string agentName;
};

/* Answers the agent's hello with the library's responder, using the
   server's secrets and options, or spoils it as the handshake fault says. */
VqTestHandshakeOutcome VqTestRespond(CVqAgentTliClientSocketProvider& connection,
                                     CVqAgentTliCryptoProvider& cipher, VqTestServerState& state);

#endif
