#include "VqAgentKeyTries.h"

#include "VqAgentKey.h"
#include "VqFips140Mode.h"

namespace {

const VqAgentKeySlot kRotation[] = {VQ_SLOT_CURRENT, VQ_SLOT_LAST, VQ_SLOT_NEXT};

int appendRotation(VqAgentKeyForm form, VqAgentKeyTry* tries, int count)
{
    for (VqAgentKeySlot slot : kRotation)
        tries[count++] = VqAgentKeyTry{form, slot};
    return count;
}

}  // namespace

int VqAgentKeyFipsMode()
{
    (void)CVqFips140Mode::WantsFips();  // settles an unset mode
    return CVqFips140Mode::c_fips140Mode;
}

VqAgentKeyForm VqAgentKeyWrittenForm(int mode)
{
    return CVqFips140Mode::WantsFips(mode) ? VQ_FORM_AES : VQ_FORM_RC2;
}

bool VqAgentKeyEncryptionSlot(int selector, VqAgentKeySlot* slot)
{
    if (selector == VQ_AGENT_KEY_STATIC)
        *slot = VQ_SLOT_STATIC;
    else if (selector == VQ_AGENT_KEY_CURRENT)
        *slot = VQ_SLOT_CURRENT;
    else
        return false;
    return true;
}

int VqAgentKeyDecryptionTries(int mode, int selector, VqAgentKeyTry (&tries)[VQ_AGENT_KEY_MAX_TRIES])
{
    if (selector == VQ_AGENT_KEY_STATIC) {
        tries[0] = VqAgentKeyTry{VqAgentKeyWrittenForm(mode), VQ_SLOT_STATIC};
        return 1;
    }
    if (selector != VQ_AGENT_KEY_CURRENT)
        return 0;
    // The form the mode writes comes first; COMPAT still reads texts that
    // agents in a FIPS mode wrote, ONLY reads nothing but the AES form.
    int count = 0;
    if (CVqFips140Mode::WantsFips(mode))
        count = appendRotation(VQ_FORM_AES, tries, count);
    if (mode != FIPS140_ONLY)
        count = appendRotation(VQ_FORM_RC2, tries, count);
    if (mode == FIPS140_COMPAT)
        count = appendRotation(VQ_FORM_AES, tries, count);
    return count;
}
