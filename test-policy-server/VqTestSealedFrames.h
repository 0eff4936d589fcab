#ifndef VQ_TEST_SEALED_FRAMES_H
#define VQ_TEST_SEALED_FRAMES_H

class CVqAgentTliCryptoProvider;
class CVqTliBuffer;

/* One packet each way over a handshaken connection: encrypted with the
   connection's session cipher and sent as one frame, or received as one
   frame and decrypted. Plaintext scratch is wiped once used. */

/* Encrypts length bytes at plain into record (a buffer with its own block)
   and sends it: true when the whole frame went out. */
bool VqTestSendSealed(int socket, CVqAgentTliCryptoProvider& cipher, const unsigned char* plain,
                      long length, CVqTliBuffer& record);

/* Receive results beyond the frame receive's own (N > 0, 0 closed or
   refused, -1 socket error, -2 time-out). */
enum { VQ_TEST_RECV_UNREADABLE = -3 };

/* Receives one frame into record and decrypts it into plain: the plaintext
   length, or a frame receive result, or VQ_TEST_RECV_UNREADABLE when the
   record does not decrypt. */
int VqTestReceiveSealed(int socket, CVqAgentTliCryptoProvider& cipher, CVqTliBuffer& record,
                        CVqTliBuffer& plain, int timeoutSeconds);

#endif
