/*
 * Joins the session cipher to the framed socket I/O: a packet is encrypted and sent as one frame,
 * or one frame is received and decrypted, with the caller supplying the buffers.
 */
#include "VqTestSealedFrames.h"

#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliIO.h"
#include "VqTliBuffer.h"

bool VqTestSendSealed(int socket, CVqAgentTliCryptoProvider& cipher, const unsigned char* plain,
                      long length, CVqTliBuffer& record)
{
    long sealedLength = 0;
    if (cipher.Encrypt(length, plain, record, &sealedLength) != CVqAgentTliCryptoProvider::CRYPT_OK ||
        sealedLength <= 0 || sealedLength > VQ_TLI_MAX_PAYLOAD)
        return false;
    // The frame calls take the socket by address, so they get a local copy.
    int s = socket;
    return VqAgentTli_TCPSendMsg(&s, record.GetBuffer(), static_cast<int>(sealedLength)) ==
           static_cast<int>(sealedLength);
}

int VqTestReceiveSealed(int socket, CVqAgentTliCryptoProvider& cipher, CVqTliBuffer& record,
                        CVqTliBuffer& plain, int timeoutSeconds)
{
    int s = socket;
    const int received = VqAgentTli_TCPReceiveBuf(&s, &record, timeoutSeconds);
    if (received <= 0)
        return received;
    long plainLength = 0;
    const int rc = cipher.Decrypt(received, record.GetBuffer(), plain, &plainLength);
    if (rc != CVqAgentTliCryptoProvider::CRYPT_OK || plainLength <= 0) {
        // Zero length marks plain as holding no data, so whatever a failed decryption left isn't
        // taken for a packet.
        plain.SetDataLength(0);
        return VQ_TEST_RECV_UNREADABLE;
    }
    return static_cast<int>(plainLength);
}
