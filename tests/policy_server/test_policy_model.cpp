// The test policy server's policy model: its file, its matching rules and
// its sessions.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "VqPolicyFileTesting.h"
#include "VqTempDir.h"
#include "VqTestPolicyModel.h"

namespace {

// Covers a policy model from both ends: text written to a temporary file is loaded and then
// queried for resources and credentials, while sessions are issued and ended purely in memory.
// Each test builds its own model and, where it needs a file, its own directory, so no state passes
// between tests. Loading reports through a bool and an error string, lookups through a bool and an
// out parameter. Most lookups therefore come in pairs, one that must match and one that differs in
// a single respect.
void Write(const std::string& path, const std::string& text)
{
    // Binary mode keeps each "\n" as one byte on every platform, and the destructor closes the
    // stream on return, so a load that follows reads the complete text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Two resources and two users, shaped to reach the parser's edges. A record starts at its
// "resource" or "user" key, not at a blank line: bob follows alice's last attribute directly. The
// second resource leaves out server and action to show what an absent key matches.
const char kPolicy[] = "# example\n"
                       "resource = /private/*\n"
                       "server = WWW.example.test\n"
                       "action = get\n"
                       "realm-id = realm-1\n"
                       "realm-name = Employees\n"
                       "domain-id = dom-1\n"
                       "realm-flags = 131072\n"
                       "realm-text = the text\n"
                       "dlp = yes\n"
                       "\n"
                       "resource = /exact\n"
                       "realm-id = realm-2\n"
                       "\n"
                       "user = alice\n"
                       "password = s3cret = with equals\n"
                       "realm = realm-1\n"
                       "attribute = 300 dept=sales\n"
                       "attribute = 301   two  words\n"
                       "user = bob\n"
                       "password = pw\n"
                       "change-password = yes\n";

} // namespace

TEST(PolicyModel, ReadsResourcesAndUsersFromItsFile)
{
    VqTempDir dir;
    Write(dir.file("policy"), kPolicy);
    CVqTestPolicyModel model;
    ASSERT_TRUE(model.Empty());
    std::string error;
    ASSERT_TRUE(model.LoadFile(dir.file("policy"), error)) << error;
    EXPECT_FALSE(model.Empty());

    VqTestProtectedResource found;
    ASSERT_TRUE(model.FindResource("www.EXAMPLE.test", "/private/a/b", "GET", found));
    EXPECT_EQ(found.realmId, "realm-1");
    EXPECT_EQ(found.realmName, "Employees");
    EXPECT_EQ(found.domainId, "dom-1");
    EXPECT_EQ(found.realmFlags, 131072);
    EXPECT_EQ(found.realmText, "the text");
    EXPECT_TRUE(found.dlp);
    EXPECT_FALSE(model.FindResource("other", "/private/a", "GET", found));
    EXPECT_FALSE(model.FindResource("www.example.test", "/private/a", "POST", found));
    EXPECT_FALSE(model.FindResource("www.example.test", "/PRIVATE/a", "GET", found))
        << "resources are compared with case";
    // With no server or action in its record, /exact matches any host and method. Without a * the
    // path must be equal, so /exact/more is not covered.
    ASSERT_TRUE(model.FindResource("any", "/exact", "ANY", found));
    EXPECT_EQ(found.realmId, "realm-2");
    EXPECT_FALSE(model.FindResource("any", "/exact/more", "ANY", found));

    VqTestUser user;
    // The password itself contains " = ", so a line is split at its first equals sign only.
    EXPECT_EQ(model.CheckCredentials("alice", "s3cret = with equals", "realm-1", user),
              VqTestCredentialCheck::Ok);
    ASSERT_EQ(user.attributes.size(), 2u);
    EXPECT_EQ(user.attributes[0].id, 300);
    EXPECT_EQ(user.attributes[0].value, "dept=sales");
    // The run of spaces after the id 301 is a separator and is dropped, but the two spaces inside
    // the value are kept.
    EXPECT_EQ(user.attributes[1].value, "two  words");
    // An empty realm argument skips the realm comparison. A named realm other than the user's
    // gives Unknown even when the password is right.
    EXPECT_EQ(model.CheckCredentials("alice", "s3cret = with equals", "", user),
              VqTestCredentialCheck::Ok);
    EXPECT_EQ(model.CheckCredentials("alice", "s3cret = with equals", "realm-2", user),
              VqTestCredentialCheck::Unknown);
    EXPECT_EQ(model.CheckCredentials("alice", "wrong", "realm-1", user),
              VqTestCredentialCheck::WrongPassword);
    EXPECT_EQ(model.CheckCredentials("carol", "pw", "", user), VqTestCredentialCheck::Unknown);
    // The right password is not enough while change-password is set. SetPassword both replaces the
    // password and lifts that mark, which is why the same check then gives Ok.
    EXPECT_EQ(model.CheckCredentials("bob", "pw", "", user), VqTestCredentialCheck::MustChange);
    EXPECT_TRUE(model.SetPassword("bob", "new-pw"));
    EXPECT_EQ(model.CheckCredentials("bob", "new-pw", "", user), VqTestCredentialCheck::Ok);
    EXPECT_EQ(model.CheckCredentials("bob", "pw", "", user), VqTestCredentialCheck::WrongPassword);
    EXPECT_FALSE(model.SetPassword("carol", "x"));
}

TEST(PolicyModel, MalformedFilesNameTheLineButNeverTheValue)
{
    VqTempDir dir;
    // Each pair holds a file's text and the message expected for it, starting with the line
    // number. The marker hidden-value stands where a user's secret could be, and no expected
    // message repeats it, not even for the line that lacks an equals sign.
    VqExpectMalformedPolicies(dir.file("policy"), {
        {"password = hidden-value\n", ":1: \"password\" before any \"resource\" or \"user\" line"},
        {"user = a\npassword hidden-value\n", ":2: expected NAME = VALUE"},
        {"user = a\ncolour = hidden-value\n", ":2: unknown user key \"colour\""},
        {"resource = /r\nrealm-flags = hidden-value\n", ":2: realm-flags must be a decimal number"},
        {"resource = /r\ndlp = hidden-value\n", ":2: dlp must be yes or no"},
        {"user = a\nattribute = hidden-value\n", ":2: attribute needs an id and a value"},
        {"user =\n", ":1: a user needs a name"},
    });
    CVqTestPolicyModel model;
    std::string error;
    // Nothing was written under this name, so the failure comes from opening the file and the
    // message carries the path without a line number.
    EXPECT_FALSE(model.LoadFile(dir.file("missing"), error));
    EXPECT_EQ(error, "cannot open the policy file " + dir.file("missing"));
}

TEST(PolicyModel, IssuedSessionsAreDistinctAndCanEnd)
{
    CVqTestPolicyModel model;
    const VqTestSession first = model.IssueSession("alice", "realm-1");
    // Same user and realm as the first session, so the ids can differ only through something other
    // than the arguments.
    const VqTestSession second = model.IssueSession("alice", "realm-1");
    EXPECT_EQ(first.id.size(), 32u);
    EXPECT_NE(first.id, second.id);
    VqTestSession found;
    ASSERT_TRUE(model.FindSession(first.id, found));
    EXPECT_EQ(found.user, "alice");
    EXPECT_EQ(found.realmId, "realm-1");
    EXPECT_TRUE(model.EndSession(first.id));
    EXPECT_FALSE(model.FindSession(first.id, found));
    // Ending is reported once: the id is gone after the first call, so a repeat returns false.
    EXPECT_FALSE(model.EndSession(first.id));
}

TEST(PolicyModel, ShippedExamplePolicyProtectsPrivatePagesAndShipsNoPassword)
{
    CVqTestPolicyModel model;
    std::string error;
    // Loading has to succeed first, because the negative lookup below would also pass on an empty
    // model.
    ASSERT_TRUE(model.LoadFile(VQ_EXAMPLE_POLICY, error)) << error;
    VqTestProtectedResource found;
    EXPECT_TRUE(model.FindResource("www.example.test", "/private/report.html", "GET", found));
    EXPECT_EQ(found.realmName, "Employees");
    EXPECT_FALSE(model.FindResource("www.example.test", "/public/index.html", "GET", found));
    VqTestUser user;
    // WrongPassword rather than Unknown shows that the user exists in the file, and that an empty
    // password does not match a user who has none set.
    EXPECT_EQ(model.CheckCredentials("example-user", "", "", user),
              VqTestCredentialCheck::WrongPassword)
        << "no password until the main job adds one";
}
