#ifndef VQ_SSO_TOKEN_TEXT_H
#define VQ_SSO_TOKEN_TEXT_H

#include <cstddef>
#include <cstdint>

#include "VqAgentApiHelpers.h"

/* The plaintext of a single sign-on token: NAME=value items, each ended
   by a TAB, in a buffer of this size (at most 4,095 characters). */
constexpr std::size_t kSSOTextSize = 4096;

/* Appends name, value and a TAB to text (a kSSOTextSize buffer). false,
   text unchanged, when the value holds a TAB (it would end the item early
   and let the rest read as items of their own) or the item does not fit. */
bool SetCookieValue(char* text, const char* name, const char* value);

/* The same for a value in a record field of size bytes: a field filled to
   its last byte without a NUL is taken whole, nothing behind it is read. */
bool SetCookieValue(char* text, const char* name, const char* value, std::size_t size);

/* The value of the first attribute with the id, or null when there is
   none (an attribute without a value reads as empty). */
const char* FindAttributeValue(int64_t id, long count, const Vq_AgentApi_Attribute_s* attributes);

/* Appends the item of caller attribute id under name, with the token's
   defaults: 208 loses one leading '*'; 228 is "VQ" when absent; 229 and
   151 are left out when absent; the others are empty when absent. false
   as SetCookieValue. */
bool AppendIdValue(int64_t id, const char* name, long count,
                   const Vq_AgentApi_Attribute_s* attributes, char* text);

/* Where the item name starts: at the start of the text or right behind a
   TAB, never inside a value. Null when there is none. */
const char* FindItem(const char* text, const char* name);

/* Copies the item's value (at most size - 1 characters, NUL-terminated)
   into out, which is cleared first. true when the item exists; a value
   not ended by a TAB reads as empty. */
bool GetValue(const char* text, const char* name, char* out, std::size_t size);

/* Fills a decoded entry: the id and a new[] copy of text with its NUL
   (valueLength counts the NUL). false when the copy cannot be made. */
bool SetSSOAttr(Vq_AgentApi_Attribute_s& entry, int64_t id, const char* text);

#endif
