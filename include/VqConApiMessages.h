#ifndef VQ_CON_API_MESSAGES_H
#define VQ_CON_API_MESSAGES_H

/* The messages a channel carries: standalone messages, transactions
   (requests that wait for a response) and responses. A message points at
   bytes it does not own, except a response that took a copy. */

#include "vq_export.h"

namespace vqconapi {

class VqTransaction;

class VQ_EXPORT VqMessage {
public:
    enum {
        MSG_REQUEST = 1,
        MSG_RESPONSE_OK = 2,
        MSG_RESPONSE_ERR = 3,
        MSG_STANDALONE = 4,
    };

    VqMessage();
    /* A message over data (not copied). */
    VqMessage(const char* data, unsigned size, unsigned char type = MSG_STANDALONE,
              unsigned id = 0);
    virtual ~VqMessage();

    unsigned id; /* the transaction id of transactions and responses, else 0 */
    const char* data;
    unsigned size;
    unsigned char type;
    bool isError;
};

class VQ_EXPORT VqTransactionResponse : public VqMessage {
public:
    /* Type 3 when isError, else 2. */
    VqTransactionResponse(const char* data, unsigned size, bool isError,
                          VqTransaction* transaction);
    VqTransactionResponse(const char* data, unsigned size, bool isError, unsigned transactionId);
    ~VqTransactionResponse() override;
    VqTransactionResponse(const VqTransactionResponse&) = delete;
    VqTransactionResponse& operator=(const VqTransactionResponse&) = delete;

    /* Replaces the data by a malloc'd copy owned from now on; false (data
       unchanged) when no memory is left. */
    bool setDataAndCopy(const char* data, unsigned size);

    VqTransaction* transaction; /* the transaction answered, may be null */
    bool ownsData;

private:
    void freeOwned();
};

class VQ_EXPORT VqTransaction : public VqMessage {
public:
    enum {
        TRANSACTION_STATE_INITIATED = 1,
        TRANSACTION_STATE_WAITING = 2,
        TRANSACTION_STATE_COMPLETED = 3,
    };
    enum {
        TRANSACTION_STATUS_OK = 1,
        TRANSACTION_STATUS_TIMEDOUT = 2,
        TRANSACTION_STATUS_CANCELED = 3,
    };

    /* A request over data (not copied); timeoutMs 0 waits without limit. */
    VqTransaction(const char* data, unsigned size, int timeoutMs, unsigned id = 0);
    ~VqTransaction() override;
    VqTransaction(const VqTransaction&) = delete;
    VqTransaction& operator=(const VqTransaction&) = delete;

    int timeoutMs;
    VqTransactionResponse response; /* filled when the response arrives */
    unsigned char state;
    unsigned char status;
};

} // namespace vqconapi

#endif
