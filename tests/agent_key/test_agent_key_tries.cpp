/*
 * Checks which form and key slot are chosen for a mode and selector, without any keys or
 * encryption. Describe turns the list of decryption tries into a short string, so the first test
 * can compare contents and order in one step. The second test covers the form and the slot used
 * for writing.
 */
#include <gtest/gtest.h>

#include <string>

#include "VqAgentKey.h"
#include "VqAgentKeyTries.h"
#include "VqFips140Mode.h"

namespace {

// "A" or "R" for the form, then the key: s static, l last, c current, n next.
std::string Describe(int mode, int selector)
{
    VqAgentKeyTry tries[VQ_AGENT_KEY_MAX_TRIES];
    const int count = VqAgentKeyDecryptionTries(mode, selector, tries);
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (!out.empty())
            out += ' ';
        out += tries[i].form == VQ_FORM_AES ? 'A' : 'R';
        // The slot value indexes the letters directly, which relies on static, last, current and
        // next being numbered 0 to 3 in that order.
        out += "slcn"[tries[i].slot];
    }
    return out;
}

}  // namespace

TEST(AgentKeyTries, OrderOfDecryptionTriesFollowsTheMode)
{
    // An invalid selector gives a count of zero, so the loop in Describe does not run and the
    // expected string is empty.
    const struct {
        int mode;
        int selector;
        const char* tries;
    } cases[] = {
        // COMPAT reads its own RC2 form first, then retries in the AES form.
        {FIPS140_COMPAT, VQ_AGENT_KEY_CURRENT, "Rc Rl Rn Ac Al An"},
        {FIPS140_MIGRATE, VQ_AGENT_KEY_CURRENT, "Ac Al An Rc Rl Rn"},
        {FIPS140_MIGRATE_UNRESOLVED, VQ_AGENT_KEY_CURRENT, "Ac Al An Rc Rl Rn"},
        {FIPS140_ONLY, VQ_AGENT_KEY_CURRENT, "Ac Al An"},
        {FIPS140_COMPAT, VQ_AGENT_KEY_STATIC, "Rs"},
        {FIPS140_MIGRATE, VQ_AGENT_KEY_STATIC, "As"},
        {FIPS140_MIGRATE_UNRESOLVED, VQ_AGENT_KEY_STATIC, "As"},
        {FIPS140_ONLY, VQ_AGENT_KEY_STATIC, "As"},
        {FIPS140_COMPAT, 2, ""},
        {FIPS140_ONLY, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", selector " + std::to_string(c.selector));
        EXPECT_EQ(Describe(c.mode, c.selector), c.tries);
    }
}

TEST(AgentKeyTries, WrittenFormAndEncryptionKey)
{
    EXPECT_EQ(VqAgentKeyWrittenForm(FIPS140_COMPAT), VQ_FORM_RC2);
    for (int mode : {FIPS140_MIGRATE, FIPS140_ONLY, FIPS140_MIGRATE_UNRESOLVED})
        EXPECT_EQ(VqAgentKeyWrittenForm(mode), VQ_FORM_AES);

    // Starts with a slot that neither selector yields, so a call that returned true without
    // storing its answer would be noticed.
    VqAgentKeySlot slot = VQ_SLOT_NEXT;
    ASSERT_TRUE(VqAgentKeyEncryptionSlot(VQ_AGENT_KEY_STATIC, &slot));
    EXPECT_EQ(slot, VQ_SLOT_STATIC);
    ASSERT_TRUE(VqAgentKeyEncryptionSlot(VQ_AGENT_KEY_CURRENT, &slot));
    EXPECT_EQ(slot, VQ_SLOT_CURRENT);
    EXPECT_FALSE(VqAgentKeyEncryptionSlot(2, &slot));
}
