/*
 * Builds inputs for single sign-on tokens, calls the agent API to create and decode them, and
 * takes token texts apart for comparison. MakeToken passes a session and caller attributes to the
 * create call and keeps the result, length and text. DecodeToken copies the returned attribute
 * list into a DecodedToken and releases it, so tests never handle API memory. TokenItems and
 * ItemsByName work on opened token text, which the caller has to decrypt first.
 */
#ifndef SSO_TOKEN_TESTING_H
#define SSO_TOKEN_TESTING_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "VqAgentSSO.h"
#include "VqRequestTesting.h"

/* A session record for tokens. */
inline Vq_AgentApi_Session_s TokenSession(const char* id = "sid-1", const char* spec = "spec-1")
{
    Vq_AgentApi_Session_s session;
    std::memset(&session, 0, sizeof session);
    /* Copies at most size - 1 characters; the zero fill above supplies the NUL when an id is cut. */
    std::strncpy(session.sessionId, id, sizeof session.sessionId - 1);
    std::strncpy(session.sessionSpec, spec, sizeof session.sessionSpec - 1);
    session.authTime = 1700000000;
    session.maxTimeout = 3600;
    session.idleTimeout = 900;
    return session;
}

/* Caller attributes that own their values. */
class TokenAttributes {
public:
    /* Stores the value and its record at the same index in two vectors. The record's value pointer
       stays null until Get fills it in. */
    TokenAttributes& Add(int64_t id, const std::string& value)
    {
        m_values.push_back(value);
        Vq_AgentApi_Attribute_s attr;
        std::memset(&attr, 0, sizeof attr);
        attr.id = id;
        m_attrs.push_back(attr);
        return *this;
    }
    long Count() const { return static_cast<long>(m_attrs.size()); }
    const Vq_AgentApi_Attribute_s* Get()
    {
        /* Pointers are set here and not in Add, because a growing m_values can move its strings.
           They hold until the next Add or until this object goes away. The length leaves out the
           NUL, so "alice" counts 5. */
        for (std::size_t i = 0; i < m_attrs.size(); ++i) {
            m_attrs[i].value = &m_values[i][0];
            m_attrs[i].valueLength = static_cast<int64_t>(m_values[i].size());
        }
        return m_attrs.empty() ? nullptr : m_attrs.data();
    }

private:
    std::vector<std::string> m_values;
    std::vector<Vq_AgentApi_Attribute_s> m_attrs;
};

/* Create's result and token. */
struct MadeToken {
    int result;
    /* Holds the buffer size going into the create call and what the call reports afterwards. */
    long length;
    std::string token;
};

inline MadeToken MakeToken(Vq_AgentApi_Handle_s* handle, const Vq_AgentApi_Session_s& session,
                           TokenAttributes attributes = TokenAttributes(), long size = 8192)
{
    /* The '#' fill makes an untouched buffer visible in the token. The extra byte is set to 0
       after the call, so reading the text ends there even if the call wrote no NUL. */
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '#');
    MadeToken made;
    made.length = size;
    made.result = Vq_AgentApi_CreateSSOToken(handle, &session, attributes.Count(), attributes.Get(),
                                             &made.length, buffer.data());
    buffer[static_cast<std::size_t>(size)] = 0;
    made.token = buffer.data();
    return made;
}

/* A decoded token: result, version, spec form and entries by position. */
struct DecodedToken {
    int result = 0;
    long version = -1;
    long specForm = -1;
    std::vector<std::pair<int64_t, std::string>> entries;
    std::string updated;

    std::string Value(int64_t id) const
    {
        for (const auto& e : entries)
            if (e.first == id)
                return e.second;
        return "<none>";
    }
};

inline DecodedToken DecodeToken(Vq_AgentApi_Handle_s* handle, const std::string& token,
                                bool update = false)
{
    DecodedToken d;
    long count = -1;
    Vq_AgentApi_Attribute_s* list = nullptr;
    char updated[8192] = {};
    long updatedLength = sizeof updated;
    d.result = Vq_AgentApi_DecodeSSOToken(handle, token.c_str(), &d.version, &d.specForm, &count,
                                          &list, update ? 1 : 0, &updatedLength, updated);
    /* Tests the list and not the result, because a failed update returns -1 and still delivers the
       list. */
    if (list) {
        for (long i = 0; i < count; ++i) {
            /* Decoded lengths include the NUL, unlike those TokenAttributes passes in: "alice"
               comes back as 6. */
            EXPECT_EQ(list[i].valueLength, static_cast<int64_t>(std::strlen(list[i].value) + 1));
            d.entries.emplace_back(list[i].id, list[i].value);
        }
        Vq_AgentApi_FreeAttributes(count, list);
    }
    d.updated = updated;
    return d;
}

/* A token text split into its items (each "NAME=value" without the TAB). */
inline std::vector<std::string> TokenItems(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t tab = text.find('\t'); tab != std::string::npos;
         tab = text.find('\t', start)) {
        items.push_back(text.substr(start, tab - start));
        start = tab + 1;
    }
    /* A TAB ends every item instead of standing between items, so "1=2\tVER=401\t" gives two items
       and leaves start at the end of the text. */
    EXPECT_EQ(start, text.size()) << "the text ends with a TAB";
    return items;
}

/* The items by name (without "="): name to value; the decoy and VER
   included. */
inline std::map<std::string, std::string> ItemsByName(const std::vector<std::string>& items)
{
    std::map<std::string, std::string> out;
    for (const std::string& item : items) {
        /* Splits at the first '=', so "DN=cn=alice" becomes DN with the value "cn=alice". */
        const std::size_t eq = item.find('=');
        EXPECT_EQ(out.count(item.substr(0, eq)), 0u) << "item twice: " << item;
        out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

#endif
