#include "VqTerminalPrompt.h"

#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "VqBoundedRead.h"
#include "VqPassphraseLimits.h"
#include "VqSecureZero.h"

namespace {

const char kTerminal[] = "/dev/tty";
const char kPrompt[] = "Enter Token Passphrase:";

// Reads the line into buffer: true at a newline, a NUL, the end of input
// or a full buffer; false on an error or when the time runs out.
bool readLine(int tty, char* buffer, int size)
{
    const VqDeadline deadline(VqGetPassphraseTimeouts().terminalMs);
    int length = 0;
    while (length < size - 1) {
        unsigned char c = 0;
        const VqReadResult got = VqReadByteBefore(tty, &c, deadline);
        if (got == VQ_READ_END)
            break;
        if (got != VQ_READ_BYTE)
            return false;
        if (c == '\n' || c == '\0')
            break;
        buffer[length++] = static_cast<char>(c);
    }
    buffer[length] = '\0';
    return true;
}

// Reads with echo switched off on the terminal itself (not on standard
// input, which may be anything), and switched back on whatever happens.
bool readQuietly(int tty, char* buffer, int size)
{
    termios saved = {};
    if (tcgetattr(tty, &saved) != 0)
        return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Pending input is flushed, so type-ahead never becomes the passphrase.
    if (tcsetattr(tty, TCSAFLUSH, &quiet) != 0)
        return false;
    const bool ok = readLine(tty, buffer, size);
    tcsetattr(tty, TCSADRAIN, &saved);
    VqWriteAll(tty, "\n", 1);
    return ok;
}

}  // namespace

bool VqTerminalPassphrase(char* buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return false;
    const int tty = open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool ok = tty >= 0;
    if (ok)
        ok = VqWriteAll(tty, kPrompt, sizeof kPrompt - 1) && readQuietly(tty, buffer, size);
    if (tty >= 0)
        close(tty);
    if (!ok)
        VqSecureZero(buffer, static_cast<std::size_t>(size));
    return ok;
}
