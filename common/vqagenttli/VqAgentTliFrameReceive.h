#ifndef VQ_AGENT_TLI_FRAME_RECEIVE_H
#define VQ_AGENT_TLI_FRAME_RECEIVE_H

class CVqTliBuffer;

/* How much of the stream one frame receive may take. */
enum VqTliFrameRead {
    /* Exactly the frame: the bytes behind it stay unread for the next one. */
    VQ_TLI_READ_EXACT,
    /* The frame is the only one owed (a reply): whatever has already
       arrived is read in one go, and bytes beyond the frame are reported. */
    VQ_TLI_READ_ALONE
};

/* What a frame receive saw beyond its result. */
struct VqTliFrameReport {
    bool partial = false; /* it ended (time-out, close, error) inside a frame */
    bool extra = false;   /* bytes behind the frame had already arrived */
};

/* Receives one frame on fd into buf, which grows as the bytes arrive (from
   its first block in doubling steps up to the length field, never past its
   size limit), so a length field alone sizes no allocation. The result is
   the payload length, 0 for a close or a refused frame, -1 on an error, -2
   on a time-out; report (optional) tells the stream's state. */
int VqTliReceiveFrame(int fd, int timeoutSeconds, CVqTliBuffer& buf, VqTliFrameRead mode,
                      VqTliFrameReport* report);

/* The same into a caller's fixed buffer of size bytes (always exact). */
int VqTliReceiveFrameFixed(int fd, int timeoutSeconds, unsigned char* buf, long size);

/* True when bytes (or the end of the stream) wait on fd unasked: a
   connection between requests must have none. */
bool VqTliStreamHasInput(int fd);

#endif
