#ifndef VQ_PASSPHRASE_LIMITS_H
#define VQ_PASSPHRASE_LIMITS_H

/* How long the token passphrase routes wait, in milliseconds: a descriptor
   named by DARV_CMN_PINFO for all its bytes, the terminal for the whole
   line, the graphical prompt program for its answer and its exit. */
struct VqPassphraseTimeouts {
    int descriptorMs;
    int terminalMs;
    int promptMs;
};

/* 30 seconds for a descriptor (a program hands the passphrase over), five
   minutes for a person at the terminal or the prompt. */
#define VQ_PASSPHRASE_DESCRIPTOR_TIMEOUT_MS 30000
#define VQ_PASSPHRASE_TERMINAL_TIMEOUT_MS 300000
#define VQ_PASSPHRASE_PROMPT_TIMEOUT_MS 300000

VqPassphraseTimeouts VqGetPassphraseTimeouts();
/* Replaces the time-outs (tests shorten them). */
void VqSetPassphraseTimeouts(const VqPassphraseTimeouts& timeouts);

#endif
