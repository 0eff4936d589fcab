#ifndef VQ_PASSWORD_MSG_H
#define VQ_PASSWORD_MSG_H

#include <stdint.h>

#include "vq_export.h"

/* The password-change message: a digest-protected list of big-endian
   fields, carried as Base64 text in the password of a login.

   Header (big-endian u32 words):
     0-15   version 1: MD5 of bytes 16 to the end;
            version 2: SHA-256 bytes 0-15 of bytes 16 to the end, taken
            with bytes 32-43 zeroed
     16-19  version, 20-23 message type, 24-27 total length, 28-31 count
     32-43  version 2 only: SHA-256 bytes 16-27
   Fields follow the header (at 32 or 44): id, length L, L value bytes.
   A message is at most 1,024 bytes. */

#define VQ_PASSWORD_MSG_MAX_SIZE 1024

enum VqPasswordMsg_Message_t { VqPasswordMsg_PasswordChange = 1 };

enum VqPasswordMsg_Field_t {
    VqPasswordMsg_OldPassword = 3,
    VqPasswordMsg_NewPassword = 4,
    VqPasswordMsg_OptionalText = 6
};

/* Writes one message: Start, AddParm per field, WriteMessage. The buffer
   is wiped before it is released or reused. */
class VQ_EXPORT CVqPasswordMsgWriter {
public:
    /* Version 2 when the FIPS mode wants FIPS forms, else 1. */
    CVqPasswordMsgWriter();
    /* Version 2 when asked for or in FIPS ONLY mode, else 1. */
    explicit CVqPasswordMsgWriter(uint32_t version);
    virtual ~CVqPasswordMsgWriter();

    CVqPasswordMsgWriter(const CVqPasswordMsgWriter&) = delete;
    CVqPasswordMsgWriter& operator=(const CVqPasswordMsgWriter&) = delete;

    /* Starts an empty message of the type; returns the type. */
    VqPasswordMsg_Message_t Start(const VqPasswordMsg_Message_t& type);

    /* false, and the message unchanged, when the field does not fit or
       no message was started. */
    bool AddParm(const VqPasswordMsg_Field_t& id, const char* text);
    bool AddParm(const VqPasswordMsg_Field_t& id, const uint32_t& value);

    /* Completes the header and digest and writes the Base64 text into out;
       false (out emptied) when it does not fit. */
    bool WriteMessage(char* out, uint32_t outSize);

    uint32_t Version() const { return m_version; }

private:
    bool append(uint32_t id, const unsigned char* value, uint32_t length);

    unsigned char* m_buffer;
    uint32_t m_pos;
    uint32_t m_version;
    uint32_t m_length;
    uint32_t m_count;
    uint32_t m_headerLength;
    uint32_t m_type;
};

/* Parses and checks one message; the decoded bytes are wiped before they
   are released or replaced. */
class VQ_EXPORT CVqPasswordMsgReader {
public:
    CVqPasswordMsgReader();
    virtual ~CVqPasswordMsgReader();

    CVqPasswordMsgReader(const CVqPasswordMsgReader&) = delete;
    CVqPasswordMsgReader& operator=(const CVqPasswordMsgReader&) = delete;

    /* true when the text decodes to a well-formed message whose digest
       matches; false drops any earlier message. */
    bool SetMsg(const char* text);

    /* The value bytes, no terminator added, when the field exists and
       outSize holds them. */
    bool GetArg(VqPasswordMsg_Field_t id, char* out, uint32_t outSize);
    /* The number of a field of length 4. */
    bool GetArg(VqPasswordMsg_Field_t id, uint32_t& value);

    uint32_t Version() const { return m_version; }
    uint32_t MessageType() const { return m_type; }
    uint32_t FieldCount() const { return m_count; }

private:
    void drop();
    bool check(uint32_t decodedLength);
    /* The value of the first field id: its offset and length. */
    bool find(uint32_t id, uint32_t& offset, uint32_t& length) const;

    uint32_t m_firstField;
    unsigned char* m_buffer;
    uint32_t m_bufferSize;
    uint32_t m_version;
    uint32_t m_count;
    uint32_t m_type;
    uint32_t m_totalLength;
    uint32_t m_headerLength;
};

#endif
