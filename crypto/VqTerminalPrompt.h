#ifndef VQ_TERMINAL_PROMPT_H
#define VQ_TERMINAL_PROMPT_H

/* Asks the controlling terminal for the token passphrase with echo off:
   at most size-1 characters, ending at a newline or NUL, within the
   terminal time-out. Echo is restored on every path. true with the
   NUL-terminated text in buffer; false (buffer zero-filled) when there is
   no terminal or the reading failed. */
bool VqTerminalPassphrase(char* buffer, int size);

#endif
