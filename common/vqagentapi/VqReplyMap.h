#ifndef VQ_REPLY_MAP_H
#define VQ_REPLY_MAP_H

#include <cstddef>
#include <cstdint>

#include "VqAgentApiRecords.h"
#include "VqAgentTliPacket.h"

/* Which reply attributes an operation consumes, and the caller's field
   each one fills. A text is copied whole over its field (cleared first, so
   an attribute that comes twice never leaves a mix of two values), bounded
   by the field's size less one and by a NUL in the value; a number is the
   value's first 4 bytes, big-endian, and a value shorter than that is
   unreadable. An attribute mapped to no field is consumed and dropped.

     VqReplyMap fields;
     fields.Realm(*realm);                       // 150, 204, 203, 219, 220
     fields.Number(VQ_ATTR_CODE, codeOut);       // codeOut may be null: dropped
     fields.Call(VQ_ATTR_STATUS, TakeStatus, &flag); // an operation's own reading

   Beyond the fields, the map says how the reply is read: a field cleared
   before each reply attribute, whether an empty list is still handed over,
   and whether the attributes are read at all.
*/
class VqReplyMap {
public:
    /* What Take did with one reply attribute. */
    enum Outcome { NotMine, Taken, Unreadable };
    /* An operation's own reading of one attribute; context is what was
       given with it. */
    typedef Outcome (*Handler)(const VqAgentTli_RespAttr_s& attr, void* context);

    VqReplyMap& Text(int id, char* field, std::size_t size);
    VqReplyMap& Number(int id, int32_t* field);
    /* A decimal text (its first maxChars characters, at most 1,023)
       converted with base-10 strtol; a text that is no number gives 0. */
    VqReplyMap& Decimal(int id, long* field, std::size_t maxChars = 1023);
    VqReplyMap& Call(int id, Handler handler, void* context);

    /* Clears size bytes at field (all of them) before each reply attribute
       is read. */
    VqReplyMap& ClearBeforeEach(void* field, std::size_t size);
    /* Hands the list array over even when nothing was listed (the header
       counted attributes, all consumed). */
    VqReplyMap& KeepEmptyList();
    /* Reads the reply header only. */
    VqReplyMap& SkipAttributes();

    /* The realm's reply attributes: 150, 204, 203, 219, 220. */
    VqReplyMap& Realm(Vq_AgentApi_Realm_s& realm);
    /* The session's: 212, 225, 226, 153, 154, 155, 205, 209. */
    VqReplyMap& Session(Vq_AgentApi_Session_s& session);

    Outcome Take(const VqAgentTli_RespAttr_s& attr) const;
    /* Runs before each reply attribute. */
    void BeforeEach() const;
    bool KeepsEmptyList() const { return m_keepEmptyList; }
    bool SkipsAttributes() const { return m_skipAttributes; }

private:
    enum Kind { kText, kNumber, kDecimal, kCall };
    struct Field {
        int id;
        Kind kind;
        void* target;
        std::size_t size;
        Handler handler;
    };
    static constexpr int kCapacity = 16;

    VqReplyMap& Add(int id, Kind kind, void* target, std::size_t size, Handler handler = nullptr);

    Field m_fields[kCapacity];
    int m_count = 0;
    void* m_clearField = nullptr;
    std::size_t m_clearSize = 0;
    bool m_keepEmptyList = false;
    bool m_skipAttributes = false;
};

#endif
