#include "VqAgentTliIO.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "VqAgentTliFrameReceive.h"
#include "VqBigEndian.h"
#include "VqTliBuffer.h"

namespace {

const int kLengthBytes = 4;

/* How long one wait for readability may last, in milliseconds: -1 skips the
   wait (the receive blocks), 0 only checks, a positive value waits. */
typedef int WaitMs;
const WaitMs kNoWait = -1;

long long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ClampMs(long long ms)
{
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

/* Waits for readability (unless told not to), then makes one receive call. */
int ReceiveOnce(int fd, void* buf, size_t size, WaitMs waitMs)
{
    if (waitMs != kNoWait) {
        pollfd p = {fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, waitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return VQ_TLI_RECV_ERROR;
        if (ready == 0)
            return VQ_TLI_RECV_TIMEOUT;
    }
    ssize_t got = ::recv(fd, buf, size, 0);
    return got < 0 ? VQ_TLI_RECV_ERROR : static_cast<int>(got);
}

/* The time limit of one frame: a positive time-out is a deadline for the
   whole frame, so a peer that trickles bytes cannot hold the caller longer. */
class FrameClock {
public:
    explicit FrameClock(int timeoutSeconds)
        : m_timeout(timeoutSeconds),
          m_deadline(timeoutSeconds > 0 ? NowMs() + static_cast<long long>(timeoutSeconds) * 1000 : 0)
    {
    }

    WaitMs NextWait() const
    {
        if (m_timeout == 0)
            return kNoWait;
        if (m_timeout < 0)
            return 0;
        return ClampMs(m_deadline - NowMs());
    }

private:
    int m_timeout;
    long long m_deadline;
};

/* Reads exactly n bytes; 0 when the peer closed first, negative on an error
   or time-out, n on success. */
int ReceiveExactly(int fd, unsigned char* dst, size_t n, const FrameClock& clock)
{
    size_t done = 0;
    while (done < n) {
        size_t want = n - done;
        if (want > static_cast<size_t>(INT_MAX))
            want = INT_MAX;
        int got = ReceiveOnce(fd, dst + done, want, clock.NextWait());
        if (got <= 0)
            return got;
        done += static_cast<size_t>(got);
    }
    return static_cast<int>(n);
}

/* A transport buffer, grown once from the length field. */
class TliBufferFrameSink : public VqTliFrameSink {
public:
    explicit TliBufferFrameSink(CVqTliBuffer& buf) : m_buf(buf) {}
    long Limit() const override { return m_buf.GetMaxAllowedSize(); }
    unsigned char* Reserve(long n) override
    {
        if (n > m_buf.GetBufferSize() && !m_buf.SetSize(n, CVqTliBuffer::TREAT_UNDEFINED))
            return nullptr;
        return m_buf.GetBuffer();
    }
    void Complete(long n) override { m_buf.SetDataLength(n); }

private:
    CVqTliBuffer& m_buf;
};

} // namespace

int VqTliReceiveFrame(int fd, int timeoutSeconds, VqTliFrameSink& sink)
{
    // poll() would skip a closed (-1) socket and report a time-out instead.
    if (fd < 0) {
        errno = EBADF;
        return VQ_TLI_RECV_ERROR;
    }
    FrameClock clock(timeoutSeconds);
    unsigned char header[kLengthBytes];
    int rc = ReceiveExactly(fd, header, sizeof header, clock);
    if (rc <= 0)
        return rc;

    uint32_t n = VqGetBigEndian(header, kLengthBytes);
    if (n == 0 || (n & 0x80000000u) != 0 || static_cast<long>(n) > sink.Limit())
        return VQ_TLI_RECV_CLOSED;
    unsigned char* dst = sink.Reserve(static_cast<long>(n));
    if (dst == nullptr)
        return VQ_TLI_RECV_CLOSED;

    rc = ReceiveExactly(fd, dst, n, clock);
    if (rc <= 0)
        return rc;
    sink.Complete(static_cast<long>(n));
    return static_cast<int>(n);
}

int VqAgentTli_TCPSendMsg(int* socket, void* data, int length)
{
    if (socket == nullptr || data == nullptr || length < 0 || length > VQ_TLI_MAX_PAYLOAD) {
        errno = EINVAL;
        return -1;
    }
    unsigned char* frame = static_cast<unsigned char*>(data) - kLengthBytes;
    VqPutBigEndian(frame, static_cast<uint32_t>(length), kLengthBytes);

    // A short write would leave half a frame on the stream: keep going until
    // all of it is out. MSG_NOSIGNAL keeps a reset peer from raising SIGPIPE.
    size_t total = static_cast<size_t>(length) + kLengthBytes;
    size_t sent = 0;
    while (sent < total) {
        ssize_t n = ::send(*socket, frame + sent, total - sent, MSG_NOSIGNAL);
        if (n < 0)
            return -1;
        sent += static_cast<size_t>(n);
    }
    return length;
}

int VqAgentTli_TCPReceiveBuf(int* socket, CVqTliBuffer* buf, int timeoutSeconds)
{
    if (socket == nullptr || buf == nullptr) {
        errno = EINVAL;
        return VQ_TLI_RECV_ERROR;
    }
    buf->SetDataLength(0);
    TliBufferFrameSink sink(*buf);
    return VqTliReceiveFrame(*socket, timeoutSeconds, sink);
}

int VqAgentTli_TCPReceiveMsg(int* socket, void* buf, int size, int timeoutSeconds)
{
    if (socket == nullptr || buf == nullptr || size < 0) {
        errno = EINVAL;
        return VQ_TLI_RECV_ERROR;
    }
    VqTliFixedFrameSink sink(static_cast<unsigned char*>(buf), size);
    return VqTliReceiveFrame(*socket, timeoutSeconds, sink);
}

int TCPReceive(int& socket, void* buf, int size, int timeoutSeconds)
{
    if (buf == nullptr || size < 0) {
        errno = EINVAL;
        return VQ_TLI_RECV_ERROR;
    }
    if (socket < 0) {
        errno = EBADF;
        return VQ_TLI_RECV_ERROR;
    }
    WaitMs wait = kNoWait;
    if (timeoutSeconds < 0)
        wait = 0;
    else if (timeoutSeconds > 0)
        wait = ClampMs(static_cast<long long>(timeoutSeconds) * 1000);
    return ReceiveOnce(socket, buf, static_cast<size_t>(size), wait);
}
