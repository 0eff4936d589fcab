/*
 * Puts one owned cipher object behind a fixed interface: key, seed and random calls are passed
 * straight on, and data goes through either a raw-pointer or a CVqTliBuffer form of Encrypt and
 * Decrypt. The buffer forms check the input, make room in the output block, run the cipher with a
 * length that is both input and output, and record the resulting length in the buffer.
 * SetCryptoProvider has to install a cipher before any data is processed; until then calls report
 * failure, give an empty result or do nothing.
 */
#include "VqAgentTliCryptoProvider.h"

#include <climits>

#include "CryptoProviderTLI.h"
#include "VqTliBuffer.h"

namespace {

/* The checks both buffer forms make first: CRYPT_OK when length and in can be
   processed, otherwise the result to give. */
int CheckInput(long length, const unsigned char* in)
{
    if (length <= 0 || in == nullptr)
        return CVqAgentTliCryptoProvider::CRYPT_BAD_ARGUMENTS;
    // Keeps the later casts to int exact: where long has 64 bits, a length of 3000000000 would not
    // fit.
    if (length > INT_MAX)
        return CVqAgentTliCryptoProvider::CRYPT_TOO_LONG;
    return CVqAgentTliCryptoProvider::CRYPT_OK;
}

/* Room for size bytes in out's block. */
bool MakeRoom(CVqTliBuffer& out, long size)
{
    // A block that is already large enough is kept as it is; only a smaller one goes through
    // SetSize, whose failure becomes CRYPT_NO_ROOM in the callers.
    return out.GetBufferSize() >= size || out.SetSize(size, CVqTliBuffer::TREAT_UNDEFINED);
}

int Fail(int result, long* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    return result;
}

} // namespace

CVqAgentTliCryptoProvider::CVqAgentTliCryptoProvider() : m_cipher(nullptr) {}

CVqAgentTliCryptoProvider::~CVqAgentTliCryptoProvider() { delete m_cipher; }

void CVqAgentTliCryptoProvider::SetCryptoProvider(CCryptoProviderTLI* c)
{
    // Setting the same pointer again must stop here, or the delete below would leave m_cipher
    // pointing at a destroyed object.
    if (c == m_cipher)
        return;
    delete m_cipher;
    m_cipher = c;
}

int CVqAgentTliCryptoProvider::SetSessionKey(const unsigned char* keyBlob,
                                             const unsigned char* ivBlob, int keyBits,
                                             int isInitiator)
{
    return m_cipher == nullptr ? -1 : m_cipher->SetSessionKey(keyBlob, ivBlob, keyBits, isInitiator);
}

void CVqAgentTliCryptoProvider::SetRandomSeed(unsigned char* seed)
{
    SetRandomSeed(seed, DefaultSeedLength);
}

void CVqAgentTliCryptoProvider::SetRandomSeed(unsigned char* seed, int length)
{
    if (m_cipher != nullptr)
        m_cipher->SetRandomSeed(seed, length);
}

int CVqAgentTliCryptoProvider::GetRandomBytes(int n, unsigned char* out)
{
    return m_cipher == nullptr ? -1 : m_cipher->GetRandomBytes(n, out);
}

int CVqAgentTliCryptoProvider::Encrypt(unsigned char* in, int& length, unsigned char* out)
{
    // length is input and output at once, so zeroing it tells the caller that out holds nothing.
    if (m_cipher == nullptr) {
        length = 0;
        return 0;
    }
    return m_cipher->Encrypt(in, length, out);
}

int CVqAgentTliCryptoProvider::Decrypt(unsigned char* in, int& length, unsigned char* out)
{
    if (m_cipher == nullptr) {
        length = 0;
        return 0;
    }
    return m_cipher->Decrypt(in, length, out);
}

int CVqAgentTliCryptoProvider::Encrypt(long length, const unsigned char* in, CVqTliBuffer& out,
                                       long* outLength)
{
    int rc = CheckInput(length, in);
    if (rc != CRYPT_OK)
        return Fail(rc, outLength);
    if (m_cipher == nullptr)
        return Fail(CRYPT_EMPTY_RESULT, outLength);
    const int size = m_cipher->EncryptionResultSize(static_cast<int>(length));
    if (size < 0 || !MakeRoom(out, size))
        return Fail(CRYPT_NO_ROOM, outLength);

    int produced = static_cast<int>(length);
    m_cipher->Encrypt(const_cast<unsigned char*>(in), produced, out.GetBuffer());
    // The length the cipher leaves in produced decides the outcome: zero counts as success only if
    // the predicted size was zero too.
    if (produced == 0 && size != 0)
        return Fail(CRYPT_EMPTY_RESULT, outLength);
    out.SetDataLength(produced);
    if (outLength != nullptr)
        *outLength = produced;
    return CRYPT_OK;
}

int CVqAgentTliCryptoProvider::Decrypt(long length, const unsigned char* in, CVqTliBuffer& out,
                                       long* outLength)
{
    int rc = CheckInput(length, in);
    if (rc != CRYPT_OK)
        return Fail(rc, outLength);
    // The input length is the room asked for, so 48 bytes in need a block of at least 48; the
    // count really produced is recorded afterwards.
    if (!MakeRoom(out, length))
        return Fail(CRYPT_NO_ROOM, outLength);

    int produced = static_cast<int>(length);
    if (m_cipher == nullptr)
        produced = 0;
    else
        m_cipher->Decrypt(const_cast<unsigned char*>(in), produced, out.GetBuffer());
    out.SetDataLength(produced);
    if (outLength != nullptr)
        *outLength = produced;
    return CRYPT_OK;
}
