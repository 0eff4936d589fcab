// Answers of the stores and configuration objects: session variables (137
// get, 138 set, 139 delete), the store requests 141 to 143 (single-use
// cookies without a subtype, tokens with one), the configuration fetch 12
// and the policy-server configuration 21. Stored items come back as
// attributes 141: the name in the text field, the value, the number as
// number3. A name that is not known answers 5 (with what was found); a
// request without a session, identifier or object that is known answers 3.

#include <cstring>

#include "VqBigEndian.h"
#include "VqProtocol.h"
#include "VqTestModelHandlers.h"
#include "VqTestStoreModel.h"

namespace {

const char kTokenIdName[] = "AdvAuthTokenId";
const char kTokenDataName[] = "AdvAuthTokenData";
const char kSAIdName[] = "SAID";

// Requests carry these as decimal text, so they are compared through std::to_string.
enum TokenSubtype { kAdvAuthToken = 9, kSARequestToken = 10, kSAResponseToken = 11 };

int32_t numberOf(const std::string& value)
{
    // A short value counts as 0 rather than as an error, and bytes after the fourth are ignored.
    // The bytes 0, 0, 1, 44 give 300.
    if (value.size() < 4)
        return 0;
    return static_cast<int32_t>(
        VqGetBigEndian(reinterpret_cast<const unsigned char*>(value.data()), 4));
}

/* The request's items: each 140 starts one, the 141 and 142 behind it fill
   it. */
VqTestStoreItems itemsOf(const VqTestRequest& request)
{
    VqTestStoreItems items;
    for (const VqTestRequestAttr& attr : request.attrs) {
        if (attr.id == VQ_ATTR_STORE_NAME) {
            items.emplace_back();
            items.back().name = attr.value;
        } else if (items.empty()) {
            // A value or number ahead of the first name belongs to no item and is dropped. An item
            // whose name is followed directly by another name keeps its initial value and number.
            continue;
        } else if (attr.id == VQ_ATTR_STORE_VALUE) {
            items.back().value = attr.value;
        } else if (attr.id == VQ_ATTR_STORE_NUMBER) {
            items.back().number = numberOf(attr.value);
        }
    }
    return items;
}

// Keeps the order and any duplicates of the items.
std::vector<std::string> namesOf(const VqTestStoreItems& items)
{
    std::vector<std::string> names;
    for (const VqTestStoreItem& item : items)
        names.push_back(item.name);
    return names;
}

VqTestReplyAttr itemAttr(const VqTestStoreItem& item)
{
    VqTestReplyAttr attr = VqTestTextAttr(VQ_ATTR_STORE_VALUE, item.value);
    attr.text = item.name;
    attr.number3 = item.number;
    return attr;
}

VqTestReply lookupReply(const VqTestStoreLookup& lookup)
{
    // What was found is sent with either code: when a and b are asked for and only a is known, the
    // agent gets code 5 together with a.
    VqTestReply reply = VqTestBareReply(lookup.allKnown ? VQ_REPLY_ACCEPT : VQ_REPLY_CODE_5);
    for (const VqTestStoreItem& item : lookup.found)
        reply.attrs.push_back(itemAttr(item));
    return reply;
}

/* The value of the 141 right behind the 140 that carries name. */
bool namedValue(const VqTestRequest& request, const char* name, std::string& value)
{
    // Stricter than itemsOf: the value has to be the very next attribute, so a number between name
    // and value makes this fail. Writing the bound as i + 1 keeps the look ahead inside the list
    // and also copes with an empty one, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < request.attrs.size(); ++i) {
        if (request.attrs[i].id == VQ_ATTR_STORE_NAME && request.attrs[i].value == name &&
            request.attrs[i + 1].id == VQ_ATTR_STORE_VALUE) {
            // The value may be empty and still counts as found, so callers that need text test for
            // that themselves.
            value = request.attrs[i + 1].value;
            return true;
        }
    }
    return false;
}

VqTestReply answerCookie(CVqTestStoreModel& store, const VqTestRequest& request)
{
    const VqTestStoreItems items = itemsOf(request);
    switch (request.code) {
    case VQ_REQ_GET_TOKEN:
        // Reading goes through TakeCookies because a cookie is good for a single use; asking again
        // for the same name is not a harmless repeat.
        return lookupReply(store.TakeCookies(namesOf(items)));
    case VQ_REQ_SET_TOKEN:
        store.SetCookies(items);
        return VqTestBareReply(VQ_REPLY_ACCEPT);
    // Any code other than get and set is treated as a delete, so the caller must pass only the
    // three store requests.
    default:
        return VqTestBareReply(store.DeleteCookies(namesOf(items)) ? VQ_REPLY_ACCEPT : VQ_REPLY_CODE_5);
    }
}

// The token id is needed for all three requests and is checked first, so a request without one is
// rejected before the store is touched.
VqTestReply answerAdvAuthToken(CVqTestStoreModel& store, const VqTestRequest& request)
{
    std::string id;
    if (!namedValue(request, kTokenIdName, id) || id.empty())
        return VqTestBareReply(VQ_REPLY_REJECT);
    std::string data;
    switch (request.code) {
    case VQ_REQ_GET_TOKEN: {
        if (!store.GetAdvAuthToken(id, data))
            return VqTestBareReply(VQ_REPLY_CODE_5);
        VqTestReply reply = VqTestBareReply(VQ_REPLY_ACCEPT);
        VqTestStoreItem item;
        item.name = kTokenDataName;
        item.value = data;
        reply.attrs.push_back(itemAttr(item));
        // The wipes have to wait until itemAttr has built the reply attribute from the value. They
        // clear the local copies; the token in the reply stays, as it still has to be sent.
        VqTestWipe(data);
        VqTestWipe(item.value);
        return reply;
    }
    case VQ_REQ_SET_TOKEN:
        // A missing data item is rejected, but one with an empty value is stored.
        if (!namedValue(request, kTokenDataName, data))
            return VqTestBareReply(VQ_REPLY_REJECT);
        store.SetAdvAuthToken(id, data);
        VqTestWipe(data);
        return VqTestBareReply(VQ_REPLY_ACCEPT);
    default:
        return VqTestBareReply(store.DeleteAdvAuthToken(id) ? VQ_REPLY_ACCEPT : VQ_REPLY_CODE_5);
    }
}

// Each of the two subtypes works in one direction only: a request token can be fetched and a
// response token can be set. Other pairings, deletes among them, end in the reject at the bottom.
VqTestReply answerSAToken(CVqTestStoreModel& store, const VqTestRequest& request, int subtype)
{
    std::string saId;
    if (!namedValue(request, kSAIdName, saId) || saId.empty())
        return VqTestBareReply(VQ_REPLY_REJECT);
    if (subtype == kSARequestToken && request.code == VQ_REQ_GET_TOKEN) {
        VqTestStoreLookup lookup;
        if (!store.GetSARequest(saId, lookup.found))
            return VqTestBareReply(VQ_REPLY_CODE_5);
        // Only found was filled in, so the reply code follows from the value allKnown starts with
        // in VqTestStoreLookup.
        return lookupReply(lookup);
    }
    if (subtype == kSAResponseToken && request.code == VQ_REQ_SET_TOKEN) {
        /* The items behind the SA id. */
        VqTestStoreItems items = itemsOf(request);
        // The erase goes by position, not by name, so the SA id has to be the first item of the
        // request. It is already in saId and must not be stored as data a second time.
        if (!items.empty())
            items.erase(items.begin());
        store.StoreSAResponse(saId, items);
        return VqTestBareReply(VQ_REPLY_ACCEPT);
    }
    return VqTestBareReply(VQ_REPLY_REJECT);
}

} // namespace

// Only the presence of a session id is checked here, not whether the session is live; the id goes
// to the store as the key of the variables.
VqTestReply VqTestAnswerSessionStore(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    CVqTestStoreModel& store = model.Store();
    const std::string sessionId = VqTestRequestText(request, VQ_ATTR_SESSION_ID);
    if (sessionId.empty())
        return VqTestBareReply(VQ_REPLY_REJECT);
    const VqTestStoreItems items = itemsOf(request);
    switch (request.code) {
    case VQ_REQ_GET_SESSION_VARIABLES:
        return lookupReply(store.GetVariables(sessionId, namesOf(items)));
    case VQ_REQ_SET_SESSION_VARIABLES:
        store.SetVariables(sessionId, items);
        return VqTestBareReply(VQ_REPLY_ACCEPT);
    // Stands for the delete request, as in answerCookie.
    default:
        return VqTestBareReply(store.DeleteVariables(sessionId, namesOf(items)) ? VQ_REPLY_ACCEPT
                                                                      : VQ_REPLY_CODE_5);
    }
}

// The subtype decides which store answers, before the request code is looked at. No subtype at all
// means cookies, whereas one that is present but not listed here is rejected and does not fall
// back to cookies.
VqTestReply VqTestAnswerTokenStore(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    CVqTestStoreModel& store = model.Store();
    const std::string* subtype = request.Find(VQ_ATTR_TOKEN_SUBTYPE);
    if (!subtype)
        return answerCookie(store, request);
    if (*subtype == std::to_string(kAdvAuthToken))
        return answerAdvAuthToken(store, request);
    if (*subtype == std::to_string(kSARequestToken))
        return answerSAToken(store, request, kSARequestToken);
    if (*subtype == std::to_string(kSAResponseToken))
        return answerSAToken(store, request, kSAResponseToken);
    return VqTestBareReply(VQ_REPLY_REJECT);
}

// The same attribute id carries the name asked for in the request and, once per entry, the content
// in the reply.
VqTestReply VqTestAnswerGetConfig(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    CVqTestStoreModel& store = model.Store();
    const std::string* kind = request.Find(VQ_ATTR_CONFIG_KIND);
    const std::string name = VqTestRequestText(request, VQ_ATTR_CONFIG_ENTRY);
    std::vector<std::string> entries;
    bool found = false;
    // Without a kind both sorts are tried, agent configurations first, so an agent configuration
    // hides a host object of the same name. With a kind only that sort is searched, and an unknown
    // kind matches neither and is rejected.
    if (!kind || *kind == VQ_CONFIG_KIND_AGENT_TEXT)
        found = store.AgentConfig(name, entries);
    if (!found && (!kind || *kind == VQ_CONFIG_KIND_HOST_TEXT))
        found = store.HostObject(name, entries);
    if (!found)
        return VqTestBareReply(VQ_REPLY_REJECT);
    VqTestReply reply = VqTestBareReply(VQ_REPLY_ACCEPT);
    for (const std::string& entry : entries)
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_CONFIG_ENTRY, entry));
    return reply;
}

VqTestReply VqTestAnswerPolicyServerConfig(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    // A selector shorter than four bytes reads as 0 and is looked up like any other; the store
    // decides whether it has answers for it.
    const int32_t selector = numberOf(VqTestRequestText(request, VQ_ATTR_POLICY_SERVER_SELECTOR));
    std::vector<std::string> answers;
    if (!model.Store().PolicyServerAnswers(selector, answers))
        return VqTestBareReply(VQ_REPLY_REJECT);
    VqTestReply reply = VqTestBareReply(VQ_REPLY_ACCEPT);
    /* The selector comes back too; an agent lists only the answers. */
    reply.attrs.push_back(VqTestNumberAttr(VQ_ATTR_POLICY_SERVER_SELECTOR, selector));
    for (const std::string& answer : answers)
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_POLICY_SERVER_CONFIG, answer));
    return reply;
}
