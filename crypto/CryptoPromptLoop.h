#ifndef VQ_CRYPTO_PROMPT_LOOP_H
#define VQ_CRYPTO_PROMPT_LOOP_H

#include <functional>

#include "CryptoTypes.h"

/* The passphrase loop of the factory's prompting initialisation: asks the
   callback (previous result, 0 at first) for a passphrase and tries it with
   initialise, again after 8 or 9 while fewer than tries attempts were made
   (tries 0: no limit; negative: nothing is done, 0). A non-zero callback
   answer ends the loop with that answer. The accepted passphrase stays in
   buffer; on failure the buffer is zero-filled. */
CryptoError_t VqRunPassphraseLoop(CryptoPassphraseCallback_t callback, int tries, char* buffer,
                                  int size, const std::function<CryptoError_t(char*)>& initialise);

#endif
