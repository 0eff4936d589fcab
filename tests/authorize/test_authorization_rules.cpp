// The policy model's authorization rules and session keeping: read from a
// policy file, matched in order, and a session's spec and use refreshed.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "VqTempDir.h"
#include "VqTestPolicyModel.h"

namespace {

// Replaces the content of an existing file, which lets a test reuse one path. The stream closes on
// return, so the text is complete before a model loads it.
void Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

TEST(AuthorizationRules, AreReadFromThePolicyFileAndTheFirstMatchDecides)
{
    VqTempDir dir;
    Write(dir.file("policy"), "authorize = deny\n"
                              "on-resource = /private/admin/*\n"
                              "authorize = answer\n"
                              "for-realm = realm-1\n"
                              "on-resource = /form\n"
                              "on-action = post\n"
                              "text1 = <form vtype=\"Post\">\n"
                              "text2 = back\n"
                              "status = yes\n"
                              "authorize = allow\n"
                              "for-user = alice\n"
                              "on-resource = /private/*\n"
                              "user = alice\n"
                              "password = pw\n"
                              "password-replacement = token\n");
    CVqTestPolicyModel model;
    std::string error;
    ASSERT_TRUE(model.LoadFile(dir.file("policy"), error)) << error;
    struct Case {
        const char* user;
        const char* realm;
        const char* resource;
        const char* action;
        // When this is false the decision of the row is a filler and is not compared.
        bool matches;
        VqTestDecision decision;
    } cases[] = {
        {"alice", "realm-1", "/private/admin/x", "GET", true, VqTestDecision::Deny},
        {"alice", "realm-1", "/private/page", "DELETE", true, VqTestDecision::Allow},
        {"bob", "realm-1", "/private/page", "GET", false, VqTestDecision::Allow},
        {"bob", "realm-1", "/form", "POST", true, VqTestDecision::Answer},
        {"bob", "realm-2", "/form", "POST", false, VqTestDecision::Allow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << " " << c.resource);
        VqTestAuthorizationRule rule;
        // The rows show how a rule's keys narrow it. Alice's DELETE matches because her rule names
        // no action, and "POST" meets "post" whatever the case. Bob at /private/page fails on the
        // user, and realm-2 at /form fails on the realm.
        EXPECT_EQ(model.Authorize(c.user, c.realm, c.resource, c.action, rule), c.matches);
        if (c.matches) {
            EXPECT_EQ(rule.decision, c.decision);
        }
        if (c.matches && c.decision == VqTestDecision::Answer) {
            EXPECT_EQ(rule.text1, "<form vtype=\"Post\">");
            EXPECT_EQ(rule.text2, "back");
            EXPECT_TRUE(rule.clearStatus);
        }
    }
    VqTestUser alice;
    ASSERT_TRUE(model.FindUser("alice", alice));
    // The keys after the user line went to the user and not to the rule above it.
    EXPECT_EQ(alice.passwordReplacement, "token");
}

TEST(AuthorizationRules, MalformedBlocksNameTheLine)
{
    VqTempDir dir;
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"authorize = maybe\n", ":1: authorize must be allow, deny or answer"},
        {"authorize = allow\nstatus = sometimes\n", ":2: status must be yes or no"},
        {"authorize = allow\nresource-id = x\n", ":2: unknown authorize key \"resource-id\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.file("policy");
        Write(path, c.text);
        // A new model for each text, so that the check for emptiness speaks of this file alone.
        CVqTestPolicyModel model;
        std::string error;
        EXPECT_FALSE(model.LoadFile(path, error));
        EXPECT_EQ(error, path + c.message);
        EXPECT_TRUE(model.Empty()) << "nothing of a malformed file is added";
    }
}

TEST(AuthorizationRules, TouchingASessionRefreshesItsUseAndSpec)
{
    CVqTestPolicyModel model;
    const VqTestSession issued = model.IssueSession("alice", "realm-1");
    EXPECT_FALSE(CVqTestPolicyModel::Expired(issued));
    VqTestSession touched;
    const std::string spec = "new-spec";
    ASSERT_TRUE(model.TouchSession(issued.id, &spec, touched));
    EXPECT_EQ(touched.spec, "new-spec");
    // Not strictly greater, as both times may fall in the same clock tick.
    EXPECT_GE(touched.lastAccessTime, issued.lastAccessTime);
    EXPECT_FALSE(model.TouchSession("unknown", nullptr, touched));

    VqTestSession idle = issued;
    // Goes one past the idle limit and leaves the login time alone, so only the idle rule can
    // expire this copy. The next copy starts from the issued session again and does the same for
    // the maximum lifetime.
    idle.lastAccessTime -= idle.idleTimeout + 1;
    EXPECT_TRUE(CVqTestPolicyModel::Expired(idle));
    VqTestSession old = issued;
    old.authTime -= old.maxTimeout + 1;
    EXPECT_TRUE(CVqTestPolicyModel::Expired(old));
}
