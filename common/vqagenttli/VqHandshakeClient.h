#ifndef VQ_HANDSHAKE_CLIENT_H
#define VQ_HANDSHAKE_CLIENT_H

class CVqAgentTliCryptoProvider;

/* The reply time-out of the exported agent side. */
enum { VQ_HANDSHAKE_REPLY_TIMEOUT_SECONDS = 30 };

/* The agent side of the handshake (VqAgentTli_TCPClientHandshake) with the
   time it waits for the reply. */
int VqClientHandshake(int* socket, CVqAgentTliCryptoProvider* holder, unsigned long apiVersion,
                      const char* agentName, const char* secret, char* newSecret,
                      long* newSecretTime, int replyTimeoutSeconds);

#endif
