#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "VqBoundedRead.h"
#include "VqGraphicalPrompt.h"
#include "VqHostKey.h"
#include "VqPassphraseLimits.h"
#include "VqSecureZero.h"
#include "VqTerminalPrompt.h"
#include "VqWipeInPlace.h"

namespace {

const char kVariable[] = "DARV_CMN_PINFO";
const char kPlainForm[] = "rpw:";
const char kDescriptorForm[] = "fd:";

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The whole text as a decimal int (digits, a leading "-" allowed): false
// for anything else, blanks and "+" included.
bool parseNumber(const char* text, long* value)
{
    const char* digits = *text == '-' ? text + 1 : text;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && *value >= INT_MIN && *value <= INT_MAX;
}

// One length byte L, then L bytes, within the descriptor time-out.
CryptoError_t readFromDescriptor(int fd, char* buffer, int size)
{
    const VqDeadline deadline(VqGetPassphraseTimeouts().descriptorMs);
    unsigned char length = 0;
    VqReadResult got = VqReadByteBefore(fd, &length, deadline);
    if (got == VQ_READ_ERROR)
        return CRYPTO_ERR_UNAVAILABLE;
    if (got != VQ_READ_BYTE)
        return CRYPTO_ERR_BAD_ARGUMENT;
    if (length >= size)
        return CRYPTO_ERR_BUFFER_TOO_SMALL;
    for (int i = 0; i < length; ++i) {
        unsigned char c = 0;
        got = VqReadByteBefore(fd, &c, deadline);
        if (got == VQ_READ_ERROR)
            return CRYPTO_ERR_UNAVAILABLE;
        if (got != VQ_READ_BYTE)
            return CRYPTO_ERR_BAD_ARGUMENT;
        buffer[i] = static_cast<char>(c);
    }
    buffer[length] = '\0';
    return CRYPTO_SUCCESS;
}

CryptoError_t fromVariable(const char* value, char* buffer, int size)
{
    if (startsWith(value, kPlainForm)) {
        const char* text = value + std::strlen(kPlainForm);
        const std::size_t length = std::strlen(text);
        if (length >= static_cast<std::size_t>(size))
            return CRYPTO_ERR_BUFFER_TOO_SMALL;
        std::memcpy(buffer, text, length + 1);
        return CRYPTO_SUCCESS;
    }
    if (startsWith(value, kDescriptorForm)) {
        long fd = -1;
        if (!parseNumber(value + std::strlen(kDescriptorForm), &fd) || fd < 0)
            return CRYPTO_ERR_BAD_ARGUMENT;
        const CryptoError_t rc = readFromDescriptor(static_cast<int>(fd), buffer, size);
        // The descriptor was handed over for this one reading.
        close(static_cast<int>(fd));
        return rc;
    }
    return CRYPTO_ERR_BAD_ARGUMENT;
}

// The terminal first, then the graphical prompt. The mode (why the
// passphrase is asked) is not shown to the user.
CryptoError_t prompt(int /*mode*/, char* buffer, int size)
{
    if (VqTerminalPassphrase(buffer, size) || VqGraphicalPassphrase(buffer, size))
        return CRYPTO_SUCCESS;
    VqSecureZero(buffer, static_cast<std::size_t>(size));
    return CRYPTO_ERR_TOOLKIT_CALL;
}

int promptMode(CryptoError_t previous)
{
    switch (previous) {
    case CRYPTO_ERR_NEED_PASSPHRASE:
        return 2;
    case CRYPTO_ERR_BAD_PASSPHRASE:
        return 3;
    default:
        return 1;
    }
}

}  // namespace

CryptoError_t VqCryptoAcquireTokenPassword(CryptoError_t previous, char* buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return CRYPTO_ERR_BAD_ARGUMENT;
    if (previous != CRYPTO_SUCCESS)
        return prompt(promptMode(previous), buffer, size);

    char* value = std::getenv(kVariable);
    if (value == nullptr)
        return prompt(1, buffer, size);

    const CryptoError_t rc = fromVariable(value, buffer, size);
    // The environment's own bytes are wiped, not only replaced: the old
    // string would otherwise stay readable in memory and in /proc.
    VqWipeInPlace(value, std::strlen(value));
    setenv(kVariable, "", 1);
    if (rc != CRYPTO_SUCCESS)
        VqSecureZero(buffer, static_cast<std::size_t>(size));
    return rc;
}
