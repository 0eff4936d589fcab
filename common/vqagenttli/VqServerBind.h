#ifndef VQ_SERVER_BIND_H
#define VQ_SERVER_BIND_H

/* Binds sockets of socketType (SOCK_STREAM or SOCK_DGRAM) to port on the
   wildcard addresses. IPv4 results are skipped when the host can make
   sockets of that type in the IPv6 family. firstOnly ends the walk at the
   first bind that succeeds; otherwise every result that binds is kept.
   Returns 0 with sockets (new[]) and count > 0, or -1 with sockets null,
   count 0 and error VQ_TLI_ERR_NO_ADDRESS. */
int VqBindWildcardSockets(int socketType, bool reuseAddress, bool firstOnly, unsigned short port,
                          int*& sockets, int& count, int& error);

#endif
