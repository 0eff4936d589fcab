#ifndef VQ_AGENT_TLI_IO_H
#define VQ_AGENT_TLI_IO_H

#include "vq_export.h"

class CVqTliBuffer;

/* Framed I/O on a connected TCP socket. A frame is a 4-byte big-endian
   payload length followed by the payload.

   Receive results: the payload length N (> 0); 0 when the peer closed, the
   frame was refused (length zero, above the limit, or with the high bit set)
   or no room could be made; -1 on a socket error (errno kept for
   VqAgentTli_GetLastError); -2 on a time-out. A time-out of 0 blocks; a
   negative one only checks for data without waiting; a positive one bounds
   the whole frame, however its bytes are split. */
enum {
    VQ_TLI_RECV_CLOSED = 0,
    VQ_TLI_RECV_ERROR = -1,
    VQ_TLI_RECV_TIMEOUT = -2
};

/* Largest payload a caller may hand to the frame functions. */
#define VQ_TLI_MAX_PAYLOAD (0x7fffffff - 4)

VQ_CAPI int VqAgentTli_Init(void);
VQ_CAPI int VqAgentTli_UnInit(void);

/* Cipher strength of policy-server connections in bits. */
VQ_CAPI int VqAgentTli_GetCipherStrength(void);

/* The calling thread's errno. */
VQ_CAPI int VqAgentTli_GetLastError(void);

/* Sends length payload bytes at data behind their length, written into the
   4 bytes in front of data (which must be writable: blocks of CVqTliBuffer and
   VqAgentTli_AllocateBuffer have them). Returns length once the whole frame is
   out, -1 when a send failed or the arguments are bad. Never raises SIGPIPE. */
VQ_CAPI int VqAgentTli_TCPSendMsg(int* socket, void* data, int length);

/* Receives one frame into buf (grown as needed up to its maximum size). */
VQ_CAPI int VqAgentTli_TCPReceiveBuf(int* socket, CVqTliBuffer* buf, int timeoutSeconds);

/* Receives one frame into a caller buffer of size bytes; a longer frame is
   refused (0) and left unread. */
VQ_CAPI int VqAgentTli_TCPReceiveMsg(int* socket, void* buf, int size, int timeoutSeconds);

/* A zeroed block with n usable bytes and 4 spare bytes in front; returns the
   address of the usable bytes, null for a negative or too large n. */
VQ_CAPI void* VqAgentTli_AllocateBuffer(int n);

/* Releases a block of VqAgentTli_AllocateBuffer; null is ignored. */
VQ_CAPI void VqAgentTli_FreeBuffer(void* p);

/* One receive call after the optional wait: the byte count, 0 at the end of
   the stream, -1 on an error, -2 on a time-out. */
VQ_EXPORT int TCPReceive(int& socket, void* buf, int size, int timeoutSeconds);

#endif
