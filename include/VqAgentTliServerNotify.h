#ifndef VQ_AGENT_TLI_SERVER_NOTIFY_H
#define VQ_AGENT_TLI_SERVER_NOTIFY_H

#include "vq_export.h"

struct addrinfo;

/* A local wake-up channel of datagram sockets on the loopback addresses:
   one thread blocks in ReadBytes, another wakes it with WriteBytes. */
class VQ_EXPORT CVqAgentTliServerNotify {
public:
    enum { PortTextSize = 32 };

    CVqAgentTliServerNotify();
    ~CVqAgentTliServerNotify();

    CVqAgentTliServerNotify(const CVqAgentTliServerNotify&) = delete;
    CVqAgentTliServerNotify& operator=(const CVqAgentTliServerNotify&) = delete;

    /* Opens a receive and a send socket for every address of "localhost";
       true when the channel is open (also when it already was). */
    bool Open();
    /* Closes every socket and frees every list; false when a close failed. */
    bool Close();

    /* Waits without a time-out for one datagram on any receive socket and
       reads it into buf (at most size bytes, size - 1 with terminate, which
       adds a NUL): true with *length set; false when the channel is not open
       or the read failed. */
    bool ReadBytes(char* buf, long size, int* length, bool terminate);
    /* Sends one datagram to the channel: true when it went out, and also
       when the channel is not open (there is nobody to wake). */
    bool WriteBytes(const char* data, int length) const;

    int GetCount() const { return count; }
    const int* GetReceiveSockets() const { return receiveSockets; }

private:
    void FreeLists();

    int count;
    int sendCount;
    int* receiveSockets;
    int* sendSockets;
    addrinfo** destinations;
    char** portTexts;
};

#endif
