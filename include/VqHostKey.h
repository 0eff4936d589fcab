#ifndef VQ_HOST_KEY_H
#define VQ_HOST_KEY_H

#include "CryptoTypes.h"
#include "vq_export.h"

/* The "{DES3}" form of a shared secret, protected with the host key: a 3DES
   key held on a token under the label "DARV:VQ:HostKey". This library has
   no token provider, so as built encryption and decryption of a well-formed
   text end with 6 and provisioning with 8. When the crypto factory cannot
   be built, each function returns that failure's code (21 without the
   companion library "vqgda"). */

/* 0 with "{DES3}" and Base64 in out; 19 outSize below 4*(strlen+16)/3; 15 an
   object missing; 1 the text does not fit; else the failing step's code.
   out is zero-filled on failure. */
VQ_CAPI CryptoError_t VqHostKeyEncryptTaggedString(const char* secret, char* out, int outSize);

/* 0 with the secret NUL-terminated in out; 14 no "{DES3}" prefix,
   undecodable Base64 or a plaintext shorter than 8 bytes; 19 outSize below
   the length of the text after the prefix; 15 an object missing; else the
   failing step's code. out is zero-filled on failure. */
VQ_CAPI CryptoError_t VqHostKeyDecryptTaggedString(const char* text, char* out, int outSize);

/* Provisions the host key (which 1) or the test key (any other value) on
   the token: 8 no token; 15 no token object; else the token's result. */
VQ_CAPI CryptoError_t VqHostKeyCreate(int which);

/* The token passphrase, from DARV_CMN_PINFO on the first call (previous 0):
   "rpw:" followed by the passphrase, or "fd:" and a descriptor that
   delivers a length byte and that many bytes (the descriptor is closed
   afterwards); the variable is wiped and emptied after use. Unset, or on a
   later call (previous 8 or 9), the terminal is asked, then the graphical
   prompt program. 0 with the passphrase in buffer; 14 a bad argument or
   variable, 19 a passphrase that does not fit, 2 a descriptor read error,
   1 no prompt answered. buffer is zero-filled on failure. */
VQ_CAPI CryptoError_t VqCryptoAcquireTokenPassword(CryptoError_t previous, char* buffer, int size);

/* Shuts the PKI toolkit down for the host: 0, or 1 when the toolkit did not
   terminate. */
VQ_CAPI int VqCryptoTerminate(void);

#endif
