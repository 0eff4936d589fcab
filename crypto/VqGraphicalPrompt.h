#ifndef VQ_GRAPHICAL_PROMPT_H
#define VQ_GRAPHICAL_PROMPT_H

#include <string>

/* The graphical token passphrase prompt: the program "java" runs
   "-cp <dir>/pin.jar PromptPIN <pid>" directly (no shell) and writes the
   passphrase into the FIFO "/tmp/.pinfo<pid>", which this process creates
   private to its user and removes afterwards. true with the NUL-terminated
   text (at most size-1 bytes) in buffer; false (buffer zero-filled) on any
   failure, a non-zero exit or no answer within the prompt time-out. */
bool VqGraphicalPassphrase(char* buffer, int size);

/* The archive "<dir>/pin.jar" of the first absolute LD_LIBRARY_PATH entry
   that holds it as a regular file; empty when none does. Empty and relative
   entries are skipped: they would make the program depend on the current
   directory. */
std::string VqFindPromptArchive();

#endif
