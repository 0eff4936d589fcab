#include "VqAgentTliIO.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VqAgentTliFrameReceive.h"
#include "VqBigEndian.h"
#include "VqSendAll.h"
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

/* Waits for readability (unless told not to), then makes one receive call.
   With ready set, the bytes are likely there already (the rest of a frame
   that is arriving): the receive is tried first and the wait only follows
   when nothing is there, which spares a poll per call. */
int ReceiveOnce(int fd, void* buf, size_t size, WaitMs waitMs, bool ready = false)
{
    if (waitMs != kNoWait) {
        if (ready) {
            ssize_t got = ::recv(fd, buf, size, MSG_DONTWAIT);
            if (got >= 0)
                return static_cast<int>(got);
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return VQ_TLI_RECV_ERROR;
        }
        pollfd p = {fd, POLLIN, 0};
        int readable;
        do {
            readable = ::poll(&p, 1, waitMs);
        } while (readable < 0 && errno == EINTR);
        if (readable < 0)
            return VQ_TLI_RECV_ERROR;
        if (readable == 0)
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
          m_deadline(timeoutSeconds > 0 ? NowMs() + static_cast<long long>(timeoutSeconds) * 1000
                                        : 0)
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
   or time-out, n on success. got counts the bytes read either way. */
int ReceiveExactly(int fd, unsigned char* dst, size_t n, const FrameClock& clock, size_t& got)
{
    got = 0;
    while (got < n) {
        size_t want = n - got;
        if (want > static_cast<size_t>(INT_MAX))
            want = INT_MAX;
        int r = ReceiveOnce(fd, dst + got, want, clock.NextWait(), got > 0);
        if (r <= 0)
            return r;
        got += static_cast<size_t>(r);
    }
    return static_cast<int>(n);
}

/* The payload length of a frame header, or 0 when the frame is refused. */
long FrameLength(const unsigned char* header, long limit)
{
    uint32_t n = VqGetBigEndian(header, kLengthBytes);
    if (n == 0 || (n & 0x80000000u) != 0 || static_cast<long>(n) > limit)
        return 0;
    return static_cast<long>(n);
}

/* Reads the header into the 4 front bytes of buf's block and the payload
   behind it, doubling the block while the frame keeps arriving and it is
   full. In ALONE mode each call asks for all the room there is. */
int ReceiveIntoBlock(int fd, const FrameClock& clock, CVqTliBuffer& buf, VqTliFrameRead mode,
                     long got, long n, VqTliFrameReport& report)
{
    const bool greedy = mode == VQ_TLI_READ_ALONE;
    for (;;) {
        if (n == 0 && got >= kLengthBytes) {
            n = FrameLength(buf.GetBuffer() - kLengthBytes, buf.GetMaxAllowedSize());
            if (n == 0)
                return VQ_TLI_RECV_CLOSED;
        }
        const long need = n > 0 ? n + kLengthBytes : kLengthBytes;
        if (n > 0 && got >= need)
            break;
        long room = buf.GetBufferSize() + kLengthBytes;
        if (got == room) {
            /* Full and more is owed: double, but never past the frame. */
            long size = 2 * buf.GetBufferSize();
            if (size > n)
                size = n;
            buf.SetDataLength(got - kLengthBytes);
            if (!buf.SetSize(size, CVqTliBuffer::TREAT_KEEP_UNFILLED))
                return VQ_TLI_RECV_CLOSED;
            room = buf.GetBufferSize() + kLengthBytes;
        }
        const long want = (greedy || need > room ? room : need) - got;
        unsigned char* area = buf.GetBuffer() - kLengthBytes;
        const int r =
            ReceiveOnce(fd, area + got, static_cast<size_t>(want), clock.NextWait(), got > 0);
        if (r <= 0) {
            report.partial = got > 0;
            return r;
        }
        got += r;
    }
    report.extra = got > n + kLengthBytes;
    buf.SetDataLength(n);
    return static_cast<int>(n);
}

} // namespace

int VqTliReceiveFrame(int fd, int timeoutSeconds, CVqTliBuffer& buf, VqTliFrameRead mode,
                      VqTliFrameReport* report)
{
    VqTliFrameReport scratch;
    VqTliFrameReport& seen = report ? *report : scratch;
    seen = VqTliFrameReport();
    buf.SetDataLength(0);
    // poll() would skip a closed (-1) socket and report a time-out instead.
    if (fd < 0) {
        errno = EBADF;
        return VQ_TLI_RECV_ERROR;
    }
    FrameClock clock(timeoutSeconds);
    if (buf.IsLocalBuffer() && buf.GetBuffer() != nullptr) {
        const int rc = ReceiveIntoBlock(fd, clock, buf, mode, 0, 0, seen);
        if (rc <= 0)
            buf.SetDataLength(0);
        return rc;
    }

    /* Caller memory (or none yet): the header first, on its own. */
    unsigned char header[kLengthBytes];
    size_t got = 0;
    int rc = ReceiveExactly(fd, header, sizeof header, clock, got);
    if (rc <= 0) {
        seen.partial = got > 0;
        return rc;
    }
    const long n = FrameLength(header, buf.GetMaxAllowedSize());
    if (n == 0)
        return VQ_TLI_RECV_CLOSED;
    if (buf.GetBuffer() != nullptr && n <= buf.GetBufferSize()) {
        rc = ReceiveExactly(fd, buf.GetBuffer(), static_cast<size_t>(n), clock, got);
        if (rc <= 0) {
            seen.partial = true;
            return rc;
        }
        buf.SetDataLength(n);
        return static_cast<int>(n);
    }
    /* Too small: a block of its own, grown as the payload arrives. */
    if (!buf.SetSize(n < CVqTliBuffer::kMinBlockSize ? n : CVqTliBuffer::kMinBlockSize,
                     CVqTliBuffer::TREAT_UNDEFINED))
        return VQ_TLI_RECV_CLOSED;
    memcpy(buf.GetBuffer() - kLengthBytes, header, sizeof header);
    rc = ReceiveIntoBlock(fd, clock, buf, mode, kLengthBytes, n, seen);
    if (rc <= 0) {
        seen.partial = true;
        buf.SetDataLength(0);
    }
    return rc;
}

int VqTliReceiveFrameFixed(int fd, int timeoutSeconds, unsigned char* buf, long size)
{
    if (fd < 0) {
        errno = EBADF;
        return VQ_TLI_RECV_ERROR;
    }
    FrameClock clock(timeoutSeconds);
    unsigned char header[kLengthBytes];
    size_t got = 0;
    int rc = ReceiveExactly(fd, header, sizeof header, clock, got);
    if (rc <= 0)
        return rc;
    const long n = FrameLength(header, size);
    if (n == 0)
        return VQ_TLI_RECV_CLOSED;
    rc = ReceiveExactly(fd, buf, static_cast<size_t>(n), clock, got);
    return rc <= 0 ? rc : static_cast<int>(n);
}

bool VqTliStreamHasInput(int fd)
{
    unsigned char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    /* 0 is the end of the stream: the peer closed a connection that was
       idle, which no request can use either. */
    return got >= 0;
}

int VqAgentTli_TCPSendMsg(int* socket, void* data, int length)
{
    if (socket == nullptr || data == nullptr || length < 0 || length > VQ_TLI_MAX_PAYLOAD) {
        errno = EINVAL;
        return -1;
    }
    unsigned char* frame = static_cast<unsigned char*>(data) - kLengthBytes;
    VqPutBigEndian(frame, static_cast<uint32_t>(length), kLengthBytes);

    if (!VqSendAll(*socket, frame, static_cast<size_t>(length) + kLengthBytes))
        return -1;
    return length;
}

int VqAgentTli_TCPReceiveBuf(int* socket, CVqTliBuffer* buf, int timeoutSeconds)
{
    if (socket == nullptr || buf == nullptr) {
        errno = EINVAL;
        return VQ_TLI_RECV_ERROR;
    }
    return VqTliReceiveFrame(*socket, timeoutSeconds, *buf, VQ_TLI_READ_EXACT, nullptr);
}

int VqAgentTli_TCPReceiveMsg(int* socket, void* buf, int size, int timeoutSeconds)
{
    if (socket == nullptr || buf == nullptr || size < 0) {
        errno = EINVAL;
        return VQ_TLI_RECV_ERROR;
    }
    return VqTliReceiveFrameFixed(*socket, timeoutSeconds, static_cast<unsigned char*>(buf), size);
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
