#ifndef VQ_AGENT_TLI_PACKET_H
#define VQ_AGENT_TLI_PACKET_H

#include <stdint.h>

#include "VqTliBuffer.h"
#include "vq_export.h"

/* The 20-byte packet header, in wire order; numbers in host order here. */
struct VqAgentTli_Hdr_s {
    uint8_t code;           /* request code, or result code in a reply */
    uint8_t zero[3];
    uint32_t version;
    uint32_t length;        /* whole packet, header included */
    uint32_t attributeCount;
    uint32_t reserved;      /* copied as received */
};

/* A request attribute; value points into the packet. */
struct VqAgentTli_ReqAttr_s {
    int id;
    int length;
    const void* value;
};

/* A reply attribute; text holds the 64 raw bytes of the wire field (not
   terminated) and value points into the packet. */
struct VqAgentTli_RespAttr_s {
    int id;
    int number2;
    int number3;
    int valueLength;
    char text[64];
    void* value;
};

/* One request or one reply: the header, then request attributes (BE32 id,
   BE32 length, bytes) or reply attributes (BE32 id, number2, number3, 64 raw
   bytes, BE32 length, bytes). A request writes its attributes behind a
   20-byte placeholder and the header last, over the placeholder. */
class VQ_EXPORT CVqAgentTliPacket : public CVqTliBuffer {
public:
    static constexpr long kHeaderSize = 20;
    static constexpr int kRespTextSize = 64;
    /* The fewest bytes a reply attribute takes: id, two numbers, the text
       and the value length. */
    static constexpr int kRespFixedSize = 4 + 4 + 4 + kRespTextSize + 4;

    /* A growable request packet with its header placeholder. */
    explicit CVqAgentTliPacket(int version);
    /* The same over caller memory, which it never grows beyond. */
    CVqAgentTliPacket(void* p, long size, int version);
    /* A received packet of dataLength bytes in caller memory, in read mode. */
    CVqAgentTliPacket(void* p, long size, long dataLength, int version);
    ~CVqAgentTliPacket() override;

    bool IsValid() const override;

    bool SetHdr(long headerVersion, int code);
    bool GetHdr(VqAgentTli_Hdr_s& h, bool atCursor);
    bool SetReqAttr(int id, const void* value, int length);
    bool GetReqAttr(VqAgentTli_ReqAttr_s& attr);
    bool SetRespAttr(VqAgentTli_RespAttr_s& attr);
    bool GetRespAttr(VqAgentTli_RespAttr_s& attr);
    bool ResetRespAttrs();
    bool Reset();
    long GetAvailableBufferLength() const;
    /* The name of the request code in the header's first byte. */
    const char* GetName() const;

    long GetAttributeCount() const { return attributeCount; }
    int GetVersion() const { return version; }

    /* Whether the attribute id carries a 4-byte number. */
    static bool IsAttrNumeric(long id);

protected:
    bool Usable() const;
    void AppendHeaderPlaceholder();

    long attributeCount;
    int version;
};

#endif
