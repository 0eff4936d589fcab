#ifndef VQ_HANDSHAKE_H
#define VQ_HANDSHAKE_H

#include "vq_export.h"

class CVqAgentTliCryptoProvider;

/* The handshake that opens every policy-server connection: the agent's
   hello, the server's reply with the session keys, and the agent's
   confirmation, each one frame. It proves that both sides know the shared
   secret of the agent name, installs the session cipher in the connection's
   holder, and lets the server hand out a newer secret. */

enum {
    VQ_HANDSHAKE_SECRET_SIZE = 256,     /* secret buffers, terminator included */
    VQ_HANDSHAKE_MAX_NEW_SECRET = 255,  /* a handed-out secret is cut to this */
    VQ_HANDSHAKE_MAX_NAME = 255         /* longer agent names are cut */
};

/* Results of VqAgentTli_TCPClientHandshake. */
enum {
    VQ_HANDSHAKE_OK = 0,
    VQ_HANDSHAKE_NODELAY_FAILED = 1, /* connected, but TCP_NODELAY could not be set */
    VQ_HANDSHAKE_TIMEOUT = 2,        /* no reply in time */
    VQ_HANDSHAKE_SEND_FAILED = 3,    /* the hello or the confirmation did not go out */
    VQ_HANDSHAKE_FAILED = 15,        /* protocol or authentication failure */
    VQ_HANDSHAKE_NEW_SECRET = 16     /* connected; newSecret and its time are filled */
};

/* Results of CVqAgentTliClientSocketProvider::Handshake. */
enum {
    VQ_RESPONDER_ACCEPTED = 3151,          /* with the current secret */
    VQ_RESPONDER_RECEIVE_FAILED = 3152,    /* receiving the hello failed or timed out */
    VQ_RESPONDER_BAD_HELLO = 3153,         /* malformed, unknown form, or legacy under FIPS ONLY */
    VQ_RESPONDER_NOT_AUTHENTICATED = 3154, /* no secret authenticates the hello */
    VQ_RESPONDER_SEND_FAILED = 3155,
    VQ_RESPONDER_CONFIRM_FAILED = 3156,    /* receiving the third message failed */
    VQ_RESPONDER_BAD_CHALLENGE = 3157,     /* the third message lacks the masked challenge */
    VQ_RESPONDER_INTERNAL_ERROR = 3158,    /* the reply could not be made */
    VQ_RESPONDER_PEER_CLOSED = 3159,       /* the peer closed before the hello */
    VQ_RESPONDER_NO_SECRET = 3160,         /* the current secret could not be looked up */
    VQ_RESPONDER_ACCEPTED_PREVIOUS = 3161  /* with the previous secret; the current one was handed out */
};

/* The operations of the responder's secret look-up. */
enum {
    VQ_SECRET_LOOKUP_CURRENT = 0,
    VQ_SECRET_LOOKUP_PREVIOUS = 2,
    VQ_SECRET_LOOKUP_AUTHENTICATED = 3 /* the current secret authenticated the agent */
};

/* Bits of the responder's options. */
enum {
    VQ_RESPONDER_ALLOW_56BIT = 0x01, /* grant 56-bit keys when the hello asks */
    VQ_RESPONDER_LEGACY_RC2 = 0x02   /* legacy replies use RC2 instead of RC4 */
};

/* The record the responder's look-up fills. Only the low 32 bits of time
   travel. */
typedef struct SHAREDSECRETINFO {
    char secret[VQ_HANDSHAKE_SECRET_SIZE]; /* NUL-terminated */
    long time;
} SHAREDSECRETINFO;

/* The responder's secret look-up: 0 on success. */
typedef int (*VqSharedSecretLookup)(void* context, const char* agentName, int op,
                                    SHAREDSECRETINFO& info);

/* The agent side on a connected socket. apiVersion is the initialisation
   record's version (0x606 asks for the AES form, as does a FIPS mode that
   wants FIPS). newSecret: 256 bytes; newSecretTime is filled only with
   VQ_HANDSHAKE_NEW_SECRET. */
VQ_CAPI int VqAgentTli_TCPClientHandshake(int* socket, CVqAgentTliCryptoProvider* holder,
                                          unsigned long apiVersion, const char* agentName,
                                          const char* secret, char* newSecret,
                                          long* newSecretTime);

#endif
