// Advanced-authentication and SA token stores against the test policy
// server: the exact request bytes, the reply codes (set and delete read no
// attribute), the frame's names, and the server's tokens.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "StoreTesting.h"
#include "VqTraceCapture.h"

namespace {

// The length is passed because the text starts with zero bytes: built from the bare literal, the
// string would stop at the first one and be empty. The bytes are 5 as a 32-bit number, high byte
// first.
const std::string kNumber5("\0\0\0\x05", 4);

class TokenStore : public VqRequestTest {};

/* One token operation called with a list (ignored by set and delete). */
struct TokenCall {
    const char* what;
    // Scripted replies are set per request code. The SA calls share the codes of the token calls,
    // so a row sets its own reply just before it calls.
    int code;
    unsigned component;
    // The name expected on each trace record. It tells apart two operations that share a code and
    // a component.
    const char* recordName;
    // True for the calls that read the reply's attributes into a list. These fail on a damaged
    // attribute, while the others look at the reply code alone.
    bool returnsList;
    // The handle is a parameter and not captured, so that the same row can also be called with a
    // null handle.
    std::function<int(Vq_AgentApi_Handle_s*, const char* extra, ReturnedList&)> call;
};

std::vector<TokenCall> TokenCalls()
{
    return {
        {"get token", VQ_REQ_GET_TOKEN, 0x03150000, "Vq_AgentApi_GetAdvAuthToken", true,
         [](Vq_AgentApi_Handle_s* h, const char* extra, ReturnedList& out) {
             // The last argument leaves out the marker attribute when it is true. With false the
             // marker is sent, as the request bytes below show.
             return Vq_AgentApi_GetAdvAuthToken(h, "tid", extra, &out.count, &out.list, false);
         }},
        {"set token", VQ_REQ_SET_TOKEN, 0x03160000, "Vq_AgentApi_SetAdvAuthToken", false,
         [](Vq_AgentApi_Handle_s* h, const char* extra, ReturnedList&) {
             return Vq_AgentApi_SetAdvAuthToken(h, "tid", "data", extra);
         }},
        {"delete token", VQ_REQ_DEL_TOKEN, 0x03170000, "Vq_AgentApi_DelAdvAuthToken", false,
         [](Vq_AgentApi_Handle_s* h, const char* extra, ReturnedList&) {
             return Vq_AgentApi_DelAdvAuthToken(h, "tid", extra);
         }},
        {"get SA request", VQ_REQ_GET_TOKEN, 0x03150000, "Vq_AgentApi_GetSARequestToken", true,
         [](Vq_AgentApi_Handle_s* h, const char* extra, ReturnedList& out) {
             return Vq_AgentApi_GetSARequestToken(h, "sa", extra, &out.count, &out.list);
         }},
        {"set SA response", VQ_REQ_SET_TOKEN, 0x03160000, "Vq_AgentApi_SetSAResponseToken", false,
         [](Vq_AgentApi_Handle_s* h, const char* extra, ReturnedList&) {
             // A count of 0 allows a null item list. A count above 0 with a null list is refused,
             // which the last test checks.
             return Vq_AgentApi_SetSAResponseToken(h, "sa", 0, nullptr, extra);
         }},
    };
}

} // namespace

TEST_F(TokenStore, RequestBytesPerOperation)
{
    // The first number does not fit in 32 bits: (1 << 32) + 5 goes out as its low four bytes,
    // which are 5. The expected attributes use kNumber5 for it.
    StoreItems items({{"k1", false, "v1", (int64_t(1) << 32) + 5}, {"k2", true, "", 0}});
    struct Case {
        const char* what;
        int code;
        std::function<int(ReturnedList&)> call;
        // In wire order. Names repeat in the list, so a value belongs to the name just before it
        // and the order is part of what is checked.
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {"get token with the marker",
         VQ_REQ_GET_TOKEN,
         [&](ReturnedList& out) {
             // The extra text comes first and the marker follows the token id. The profiling
             // attribute closes the request.
             return Vq_AgentApi_GetAdvAuthToken(Handle(), "tid-1", "x", &out.count, &out.list,
                                                false);
         },
         {{VQ_ATTR_EXTRA_TEXT, "x"},
          {VQ_ATTR_TOKEN_SUBTYPE, "9"},
          {VQ_ATTR_STORE_NAME, "AdvAuthTokenId"},
          {VQ_ATTR_STORE_VALUE, "tid-1"},
          {VQ_ATTR_TOKEN_MARKER, ""},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"get token without the marker, null id",
         VQ_REQ_GET_TOKEN,
         [&](ReturnedList& out) {
             // A null id is still sent, as an empty value, but a null extra text drops its
             // attribute altogether. An empty extra text is different: the set case below passes
             // "" and expects the attribute with no content.
             return Vq_AgentApi_GetAdvAuthToken(Handle(), nullptr, nullptr, &out.count, &out.list,
                                                true);
         },
         {{VQ_ATTR_TOKEN_SUBTYPE, "9"},
          {VQ_ATTR_STORE_NAME, "AdvAuthTokenId"},
          {VQ_ATTR_STORE_VALUE, ""},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"set token, null data",
         VQ_REQ_SET_TOKEN,
         [&](ReturnedList&) { return Vq_AgentApi_SetAdvAuthToken(Handle(), "tid-1", nullptr, ""); },
         {{VQ_ATTR_EXTRA_TEXT, ""},
          {VQ_ATTR_TOKEN_SUBTYPE, "9"},
          {VQ_ATTR_STORE_NAME, "AdvAuthTokenId"},
          {VQ_ATTR_STORE_VALUE, "tid-1"},
          {VQ_ATTR_STORE_NAME, "AdvAuthTokenData"},
          {VQ_ATTR_STORE_VALUE, ""},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"delete token",
         VQ_REQ_DEL_TOKEN,
         [&](ReturnedList&) { return Vq_AgentApi_DelAdvAuthToken(Handle(), "tid-1", nullptr); },
         {{VQ_ATTR_TOKEN_SUBTYPE, "9"},
          {VQ_ATTR_STORE_NAME, "AdvAuthTokenId"},
          {VQ_ATTR_STORE_VALUE, "tid-1"},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"get SA request: the marker always",
         VQ_REQ_GET_TOKEN,
         [&](ReturnedList& out) {
             // This call has no argument to suppress the marker, so its request carries it even
             // when the extra text is null.
             return Vq_AgentApi_GetSARequestToken(Handle(), "sa-1", nullptr, &out.count,
                                                  &out.list);
         },
         {{VQ_ATTR_TOKEN_SUBTYPE, "10"},
          {VQ_ATTR_STORE_NAME, "SAID"},
          {VQ_ATTR_STORE_VALUE, "sa-1"},
          {VQ_ATTR_TOKEN_MARKER, ""},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"set SA response with items",
         VQ_REQ_SET_TOKEN,
         [&](ReturnedList&) {
             // Each item adds three attributes after the SA id: name, value and number. The number
             // is sent even when it is 0, as four zero bytes.
             return Vq_AgentApi_SetSAResponseToken(Handle(), "sa-1", items.Count(), items.Get(),
                                                   "x");
         },
         {{VQ_ATTR_EXTRA_TEXT, "x"},
          {VQ_ATTR_TOKEN_SUBTYPE, "11"},
          {VQ_ATTR_STORE_NAME, "SAID"},
          {VQ_ATTR_STORE_VALUE, "sa-1"},
          {VQ_ATTR_STORE_NAME, "k1"},
          {VQ_ATTR_STORE_VALUE, "v1"},
          {VQ_ATTR_STORE_NUMBER, kNumber5},
          {VQ_ATTR_STORE_NAME, "k2"},
          {VQ_ATTR_STORE_VALUE, ""},
          {VQ_ATTR_STORE_NUMBER, std::string(4, '\0')},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"set SA response without items, null SA id",
         VQ_REQ_SET_TOKEN,
         [&](ReturnedList&) { return Vq_AgentApi_SetSAResponseToken(Handle(), nullptr, 0, nullptr, nullptr); },
         {{VQ_ATTR_TOKEN_SUBTYPE, "11"},
          {VQ_ATTR_STORE_NAME, "SAID"},
          {VQ_ATTR_STORE_VALUE, ""},
          {VQ_ATTR_PROFILING, "FALSE"}}},
    };
    // One scripted reply per code serves all the cases that follow, including the three gets and
    // the three sets.
    for (int code : {VQ_REQ_GET_TOKEN, VQ_REQ_SET_TOKEN, VQ_REQ_DEL_TOKEN})
        Reply(code, VQ_REPLY_ACCEPT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReturnedList out;
        EXPECT_EQ(c.call(out), 1);
        // The whole request is compared, so an added, missing or reordered attribute fails here.
        // It has to follow the call, since it looks at the latest request.
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(c.code, c.expected));
    }
}

TEST_F(TokenStore, ReplyCodesSetAndDeleteReadNoAttribute)
{
    // Two attributes of one type, only the first of them with a name. Both values must arrive, in
    // this order.
    const std::vector<VqTestReplyAttr> two = {VqReplyText(141, "a", 0, 0, "AdvAuthTokenData"),
                                              VqReplyText(141, "b")};
    for (const TokenCall& t : TokenCalls()) {
        for (int replyCode : {VQ_REPLY_ACCEPT, VQ_REPLY_REJECT, VQ_REPLY_CODE_5, VQ_REPLY_CODE_4}) {
            SCOPED_TRACE(testing::Message() << t.what << ", reply " << replyCode);
            // Accept gives 1, reject 2, code 5 gives 4 and code 4 gives -1. Only the last is an
            // error, so a list is expected with the first three.
            const int result = replyCode == VQ_REPLY_ACCEPT   ? 1
                               : replyCode == VQ_REPLY_REJECT ? 2
                               : replyCode == VQ_REPLY_CODE_5 ? 4
                                                              : -1;
            /* The second attribute is cut short: only a reader notices. */
            Reply(t.code, replyCode, two, VqTestReplyFault::CutAttribute);
            ReturnedList out;
            // With an accept reply, "get token" turns from 1 into -1 because it runs into the cut
            // attribute, while "set token" still returns 1.
            EXPECT_EQ(t.call(Handle(), nullptr, out), t.returnsList && result > 0 ? -1 : result);
            // The same reply without the damage replaces the first one, so a difference between
            // the two results can only come from the cut.
            Reply(t.code, replyCode, two);
            ReturnedList whole;
            EXPECT_EQ(t.call(Handle(), nullptr, whole), result);
            if (t.returnsList && result > 0) {
                EXPECT_EQ(whole.Values(), (std::vector<std::string>{"a", "b"}));
            }
            // The first attribute of the damaged reply was intact, yet the caller must not get a
            // partial list holding just "a".
            if (t.returnsList) {
                EXPECT_TRUE(out.Empty());
            }
        }
    }
}

TEST_F(TokenStore, FramesTimeOutsAndMissingHandles)
{
    for (const TokenCall& t : TokenCalls()) {
        SCOPED_TRACE(t.what);
        Reply(t.code, VQ_REPLY_ACCEPT);
        VqTraceCapture capture;
        capture.TraceComponent(t.component);
        ReturnedList out;
        // Fatal on failure, because the records looked at next would mean nothing without a
        // completed call.
        ASSERT_EQ(t.call(Handle(), "ex", out), 1);
        const auto records = capture.Records();
        // Must stop the test when it fails, since records[1] is read below.
        ASSERT_EQ(records.size(), 3u);
        for (const auto& record : records)
            EXPECT_EQ(record.name, t.recordName);
        // The middle record carries the extra text as field 18 and no other field.
        EXPECT_EQ(records[1].fields, (std::map<int, std::string>{{18, "ex"}}));

        ReturnedList none;
        // A missing handle has its own result, -3, distinct from the -1 for bad arguments or
        // replies and the -2 for a time-out.
        EXPECT_EQ(t.call(nullptr, nullptr, none), -3);
        if (t.returnsList) {
            EXPECT_TRUE(none.Empty()) << "cleared before the handle test";
        }
    }
    Server().Policy().Clear();
    /* A set reads the reply header itself: its time-out too. */
    Server().SetDropReplies(true);
    EXPECT_EQ(Vq_AgentApi_SetAdvAuthToken(Handle(), "t", "d", nullptr), -2);
    // Replies flow again, so that the calls below are judged on their arguments and not on a
    // silent server.
    Server().SetDropReplies(false);
    ReturnedList out;
    // Without a place for the count the get fails with -1, although the list pointer is good.
    EXPECT_EQ(Vq_AgentApi_GetAdvAuthToken(Handle(), "t", nullptr, nullptr, &out.list, false), -1);
    EXPECT_EQ(Vq_AgentApi_SetSAResponseToken(Handle(), "sa", 2, nullptr, nullptr), -1);
}

// No replies are scripted in these tests. The answers come from the server's own store, so one
// call can see what an earlier one left there.
class TokenStoreModel : public VqAgentHandleTest {};

TEST_F(TokenStoreModel, TokensAreKeptUntilDeleted)
{
    ASSERT_EQ(Vq_AgentApi_SetAdvAuthToken(Handle(), "tid-7", "token-data", nullptr), 1);
    ReturnedList got;
    ASSERT_EQ(Vq_AgentApi_GetAdvAuthToken(Handle(), "tid-7", nullptr, &got.count, &got.list, false),
              1);
    // Guards the reads of list[0] that follow.
    ASSERT_EQ(got.count, 1);
    EXPECT_STREQ(got.list[0].text, "AdvAuthTokenData");
    EXPECT_STREQ(got.list[0].value, "token-data");
    EXPECT_EQ(Vq_AgentApi_DelAdvAuthToken(Handle(), "tid-7", nullptr), 1);
    // The first delete removed the token, so the second finds nothing and returns 4. That is a
    // normal answer and not an error such as -1.
    EXPECT_EQ(Vq_AgentApi_DelAdvAuthToken(Handle(), "tid-7", nullptr), 4);
    ReturnedList gone;
    EXPECT_EQ(Vq_AgentApi_GetAdvAuthToken(Handle(), "tid-7", nullptr, &gone.count, &gone.list, true),
              4);
    EXPECT_TRUE(gone.Empty());
}

TEST_F(TokenStoreModel, SARequestComesFromThePolicyAndTheResponseIsStored)
{
    VqTestStoreItem issuer;
    issuer.name = "Issuer";
    issuer.value = "idp.example";
    issuer.number = 3;
    // The request is put straight into the server's store, because the agent calls used here can
    // only fetch an SA request and store an SA response.
    Server().Policy().Model().Store().SetSARequest("sa-1", {issuer});
    ReturnedList request;
    ASSERT_EQ(Vq_AgentApi_GetSARequestToken(Handle(), "sa-1", nullptr, &request.count,
                                            &request.list),
              1);
    ASSERT_EQ(request.count, 1);
    EXPECT_STREQ(request.list[0].text, "Issuer");
    EXPECT_STREQ(request.list[0].value, "idp.example");
    EXPECT_EQ(request.list[0].number3, 3);
    ReturnedList unknown;
    // An id the policy does not know gives 4, as a deleted token does.
    EXPECT_EQ(Vq_AgentApi_GetSARequestToken(Handle(), "sa-2", nullptr, &unknown.count,
                                            &unknown.list),
              4);

    // The number -1 has to survive the trip through four bytes and come back signed, not as
    // 4294967295.
    StoreItems items({{"Assertion", false, "signed-text", -1}});
    ASSERT_EQ(Vq_AgentApi_SetSAResponseToken(Handle(), "sa-1", items.Count(), items.Get(), nullptr),
              1);
    VqTestStoreItems stored;
    // Looks into the server's store directly, which proves that the response was kept under its SA
    // id and not merely accepted.
    ASSERT_TRUE(Server().Policy().Model().Store().SAResponse("sa-1", stored));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Assertion");
    EXPECT_EQ(stored[0].value, "signed-text");
    EXPECT_EQ(stored[0].number, -1);
}
