#ifndef VQ_SEND_ALL_H
#define VQ_SEND_ALL_H

#include <stddef.h>

/* Writes all length bytes to a connected socket, continuing after short
   writes and interruptions: a frame left half written would corrupt the
   stream for every later frame. MSG_NOSIGNAL keeps a closed peer from
   raising SIGPIPE in the host. True when everything is out; errno is kept
   on failure. */
bool VqSendAll(int socket, const void* data, size_t length);

#endif
