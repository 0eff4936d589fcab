#ifndef VQ_HANDSHAKE_MASK_H
#define VQ_HANDSHAKE_MASK_H

/* The one-byte mask that agent and server both apply to the AES session
   cipher's second IV and to the server challenge the handshake's third
   message returns. Peers depend on it: it must never change. */
#define VQ_HANDSHAKE_MASK 0xA7u

#endif
