#ifndef VQ_RESET_ERROR_H
#define VQ_RESET_ERROR_H

/* True for the socket errors that say the peer reset or dropped the
   connection (EINVAL, EPIPE, ECONNRESET). */
bool VqIsResetError(int error);

#endif
