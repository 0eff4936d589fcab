#ifndef VQ_BUFFER_SIZE_LIMITS_H
#define VQ_BUFFER_SIZE_LIMITS_H

/* Payload limits of tunnelled and opaque requests. */
constexpr long kVqMaxTransactBufSize = 32784;
/* Room a tunnel request needs around its payload. */
constexpr long kVqTunnelHeadroom = 512;
constexpr long kVqMaxTunnelBufSize = kVqMaxTransactBufSize - kVqTunnelHeadroom;

/* The largest tunnel payload given the maximum message sizes that count
   clusters report: the smallest size of at least kVqMaxTransactBufSize,
   less the headroom; kVqMaxTunnelBufSize when none qualifies. */
long VqAllowedTunnelSize(const long* sizes, int count);

#endif
