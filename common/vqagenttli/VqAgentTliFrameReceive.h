#ifndef VQ_AGENT_TLI_FRAME_RECEIVE_H
#define VQ_AGENT_TLI_FRAME_RECEIVE_H

/* Where a received frame's payload goes. The reader asks for room only after
   the length passed the sink's limit, so a refused frame costs nothing. */
class VqTliFrameSink {
public:
    virtual ~VqTliFrameSink() {}
    /* The largest payload accepted. */
    virtual long Limit() const = 0;
    /* Room for n bytes, or null when none can be made. */
    virtual unsigned char* Reserve(long n) = 0;
    /* All n bytes arrived. */
    virtual void Complete(long n) = 0;
};

/* A caller's fixed buffer. */
class VqTliFixedFrameSink : public VqTliFrameSink {
public:
    VqTliFixedFrameSink(unsigned char* buf, long size) : m_buf(buf), m_size(size) {}
    long Limit() const override { return m_size; }
    unsigned char* Reserve(long) override { return m_buf; }
    void Complete(long) override {}

private:
    unsigned char* m_buf;
    long m_size;
};

/* Receives one frame on fd: the payload length, 0 for a close or a refused
   frame, -1 on an error, -2 on a time-out. */
int VqTliReceiveFrame(int fd, int timeoutSeconds, VqTliFrameSink& sink);

#endif
