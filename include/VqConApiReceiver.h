#ifndef VQ_CON_API_RECEIVER_H
#define VQ_CON_API_RECEIVER_H

/* The bridge from a channel's receiver to the C callbacks of
   Vq_ConApi_MessageReceiver_s: each message or request is copied into a
   malloc'd record that the callback owns. */

#include "VqChannel.h"
#include "VqConApi.h"
#include "vq_export.h"

class VQ_EXPORT Vq_ConApi_Receiver : public vqconapi::VqMessageReceiver {
public:
    explicit Vq_ConApi_Receiver(const Vq_ConApi_MessageReceiver_s& callbacks);
    void messageReceived(const vqconapi::VqMessage& message, vqconapi::VqChannel& channel) override;
    void transactionReceived(const vqconapi::VqTransaction& transaction,
                             vqconapi::VqChannel& channel) override;
    void channelClosed(vqconapi::VqChannel& channel, int reason) override;
    ~Vq_ConApi_Receiver() override;

private:
    Vq_ConApi_MessageReceiver_s callbacks;
};

#endif
