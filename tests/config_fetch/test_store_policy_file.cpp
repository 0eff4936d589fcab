// The policy file's blocks of the stores and configuration objects, as the
// test policy server reads them.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "VqPolicyFileTesting.h"
#include "VqTempDir.h"

// Loads policy files into a test policy model and looks up what their blocks put into its store. A
// block opens with a key such as agent-config or host-config, and the setting, item or answer
// lines after it belong to it until another block opens. One test covers well-formed blocks, one
// the error text for malformed ones, and one the example file named at build time.
TEST(StorePolicyFile, BlocksFillTheStore)
{
    VqTempDir dir;
    VqWritePolicyFile(dir.file("policy"), "agent-config = Web-Agent\n"
                              "setting = CookieDomain=.a.example\n"
                              "setting = Other=x=y\n"
                              "setting = CookieDomain=.b.example\n"
                              "host-config = hco-1\n"
                              "setting = cluster_1=1\n"
                              "setting = server1=127.0.0.1,{port}\n"
                              "sa-request = sa-1\n"
                              "item = Issuer=idp.example\n"
                              "ps-config = -3\n"
                              "answer = text with = inside\n"
                              "user = u\n"
                              "password = p\n");
    CVqTestPolicyModel model;
    std::string error;
    ASSERT_TRUE(model.LoadFile(dir.file("policy"), error)) << error;
    CVqTestStoreModel& store = model.Store();

    std::vector<std::string> entries;
    ASSERT_TRUE(store.AgentConfig("web-agent", entries)) << "object names ignore case";
    // Settings of one name are joined into a single entry at the place of the first, with \x03
    // between the values. In "Other=x=y" the name ends at the first equals sign.
    EXPECT_EQ(entries, (std::vector<std::string>{"CookieDomain=.a.example\x03.b.example", "Other=x=y"}));

    store.SetOwnPort(4711);
    ASSERT_TRUE(store.HostObject("HCO-1", entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"cluster_1=1", "server1=127.0.0.1,4711"}));

    VqTestStoreItems items;
    ASSERT_TRUE(store.GetSARequest("sa-1", items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Issuer");
    EXPECT_EQ(items[0].value, "idp.example");

    // Selectors may be negative, and the answer text keeps its own equals sign.
    ASSERT_TRUE(store.PolicyServerAnswers(-3, entries));
    EXPECT_EQ(entries, std::vector<std::string>{"text with = inside"});
    VqTestUser user;
    EXPECT_EQ(model.CheckCredentials("u", "p", "", user), VqTestCredentialCheck::Ok)
        << "a user block after the store's blocks";
}

TEST(StorePolicyFile, MalformedBlocksNameTheLineAndAddNothing)
{
    VqTempDir dir;
    // The number in front of each message is the line that fails, 2 when the block's opening line
    // was fine. The messages do not repeat the hidden-value text. 99999999999 is all digits but
    // does not fit 32 bits, so it is refused like a word.
    VqExpectMalformedPolicies(dir.file("policy"), {
        {"agent-config =\n", ":1: \"agent-config\" needs a name"},
        {"agent-config = a\nsetting = hidden-value\n", ":2: \"setting\" needs name=value"},
        {"agent-config = a\nitem = x=hidden-value\n", ":2: unknown key \"item\""},
        {"host-config = h\nsetting = =hidden-value\n", ":2: \"setting\" needs name=value"},
        {"sa-request = s\nitem = hidden-value\n", ":2: \"item\" needs name=value"},
        {"ps-config = hidden-value\n", ":1: ps-config needs a decimal selector"},
        {"ps-config = 99999999999\n", ":1: ps-config needs a decimal selector"},
        {"ps-config = 1\nsetting = a=hidden-value\n", ":2: unknown key \"setting\""},
    });
}

TEST(StorePolicyFile, ShippedExamplePolicyServesTheExampleAgentsObjects)
{
    CVqTestPolicyModel model;
    std::string error;
    ASSERT_TRUE(model.LoadFile(VQ_EXAMPLE_POLICY, error)) << error;
    std::vector<std::string> entries;
    EXPECT_TRUE(model.Store().HostObject("example-hco", entries));
    EXPECT_TRUE(model.Store().AgentConfig("example-agent-config", entries));
}
