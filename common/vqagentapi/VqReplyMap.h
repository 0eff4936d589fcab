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
*/
class VqReplyMap {
public:
    /* What Take did with one reply attribute. */
    enum Outcome { NotMine, Taken, Unreadable };

    VqReplyMap& Text(int id, char* field, std::size_t size);
    VqReplyMap& Number(int id, int32_t* field);
    /* A decimal text (its first 1,023 characters) converted with base-10
       strtol; a text that is no number gives 0. */
    VqReplyMap& Decimal(int id, long* field);

    /* The realm's reply attributes: 150, 204, 203, 219, 220. */
    VqReplyMap& Realm(Vq_AgentApi_Realm_s& realm);
    /* The session's: 212, 225, 226, 153, 154, 155, 205, 209. */
    VqReplyMap& Session(Vq_AgentApi_Session_s& session);

    Outcome Take(const VqAgentTli_RespAttr_s& attr) const;

private:
    enum Kind { kText, kNumber, kDecimal };
    struct Field {
        int id;
        Kind kind;
        void* target;
        std::size_t size;
    };
    static constexpr int kCapacity = 16;

    VqReplyMap& Add(int id, Kind kind, void* target, std::size_t size);

    Field m_fields[kCapacity];
    int m_count = 0;
};

#endif
