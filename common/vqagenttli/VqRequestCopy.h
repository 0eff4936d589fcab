#ifndef VQ_REQUEST_COPY_H
#define VQ_REQUEST_COPY_H

#include <vector>

class CVqTliBuffer;

/* The request as the caller handed it to a cluster. A server that fails on
   the reply may leave the buffer emptied or partly overwritten; a retry on
   another server must send the request itself again. Requests carry
   credentials: the copy is zeroed when it ends. One scratch block per
   thread, so the request path stops allocating once it has seen its
   largest request. */
class VqRequestCopy {
public:
    explicit VqRequestCopy(CVqTliBuffer& buffer);
    ~VqRequestCopy();
    VqRequestCopy(const VqRequestCopy&) = delete;
    VqRequestCopy& operator=(const VqRequestCopy&) = delete;

    /* Puts the request back when the buffer no longer holds it; false when
       it could not be put back. */
    bool Restore();

private:
    static std::vector<unsigned char>& Bytes();

    CVqTliBuffer& m_buffer;
    long m_length;
    long m_position;
    int m_direction;
};

#endif
