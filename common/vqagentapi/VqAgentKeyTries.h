#ifndef VQ_AGENT_KEY_TRIES_H
#define VQ_AGENT_KEY_TRIES_H

/* Which agent key, in which string form, the key set uses in each FIPS
   mode. Kept apart from the key set so the order is one table. */

/* The four keys, in the order the key set keeps them. */
enum VqAgentKeySlot { VQ_SLOT_STATIC = 0, VQ_SLOT_LAST, VQ_SLOT_CURRENT, VQ_SLOT_NEXT };

enum VqAgentKeyForm {
    VQ_FORM_RC2, /* authenticated RC2 text under the raw key */
    VQ_FORM_AES  /* AES text under the derived key */
};

struct VqAgentKeyTry {
    VqAgentKeyForm form;
    VqAgentKeySlot slot;
};

/* The most keys one decryption tries. */
#define VQ_AGENT_KEY_MAX_TRIES 6

/* The FIPS mode, settled first when it is still unset. */
int VqAgentKeyFipsMode();

/* The form a text is written in under mode. */
VqAgentKeyForm VqAgentKeyWrittenForm(int mode);

/* The key a selector encrypts with: static (1) or current (0); false for
   any other selector. */
bool VqAgentKeyEncryptionSlot(int selector, VqAgentKeySlot* slot);

/* Fills the decryption tries of selector under mode, in order, and
   returns their count; 0 for an unknown selector. */
int VqAgentKeyDecryptionTries(int mode, int selector, VqAgentKeyTry (&tries)[VQ_AGENT_KEY_MAX_TRIES]);

#endif
