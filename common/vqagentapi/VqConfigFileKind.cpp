/*
 * Loads an agent's configuration from a file whose kind is found by looking at its lines.
 * Vq_AgentApi_GetConfig opens the file, detectKind reads it line by line with VqConfigReadLine,
 * and the result picks the reader: the host configuration reader or the NSAPI one. Without a path
 * the ISAPI reader is used instead.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "VqAgentApiConfig.h"
#include "VqConfigFetch.h"
#include "VqConfigLines.h"
#include "VqPortable.h"
#include "VqRegularFile.h"
#include "VqRequest.h"

namespace {

const char kGetConfigName[] = "Vq_AgentApi_GetConfig";

/* Closes the descriptor it holds when it goes. */
class DescriptorHolder {
public:
    explicit DescriptorHolder(int fd) : m_fd(fd) {}
    ~DescriptorHolder() { Close(); }
    DescriptorHolder(const DescriptorHolder&) = delete;
    DescriptorHolder& operator=(const DescriptorHolder&) = delete;
    int get() const { return m_fd; }
    void Close()
    {
        // Setting the descriptor to -1 afterwards makes a second Close harmless, which matters
        // because the destructor calls it again.
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

bool beginsWithHash(const char* line) { return line[0] == '#'; }

enum class FileKind { kTextFile, kHostConfigFile };

/* Looks through the lines of the file for what it is: the path of a host
   configuration file it names, the file itself, or neither. */
FileKind detectKind(int fd, const char* path, char* hostFile, std::size_t hostFileSize)
{
    char line[VQ_CONFIG_LINE_SIZE];
    while (VqConfigReadLine(fd, line, sizeof line)) {
        // The first such line decides. If it has no usable name and value, or the value does not
        // fit, the search ends and the file counts as a text file.
        if (vq_stristr(line, "HostConfigFile") && !beginsWithHash(line)) {
            VqConfigLine parsed;
            if (VqSplitConfigLine(VqTextSpan::Of(line), parsed) && !parsed.name.empty() &&
                !parsed.value.empty() && parsed.value.CopyTo(hostFile, hostFileSize))
                return FileKind::kHostConfigFile;
            return FileKind::kTextFile;
        }
        // The heading is itself a line starting with '#', so only the HostName test excludes those
        // lines. Here the file is its own host configuration file.
        if (vq_stristr(line, "# Host Registration File") ||
            (vq_stristr(line, "HostName") && !beginsWithHash(line))) {
            if (!VqTextSpan::Of(path).CopyTo(hostFile, hostFileSize))
                return FileKind::kTextFile;
            return FileKind::kHostConfigFile;
        }
    }
    return FileKind::kTextFile;
}

int readThroughHostConfig(Vq_AgentApi_Init_s* init, const char* hostFile)
{
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    int result = Vq_AgentApi_GetHostConfig(init, hostFile, &count, &list);
    // Only init is wanted from this call, so the attributes are released at once.
    if (count > 0 && list)
        Vq_AgentApi_FreeAttributes(count, list);
    // Both 0 and 1 count as success and are reported as 0.
    return result == 0 || result == 1 ? 0 : -1;
}

} // namespace

bool VqConfigReadLine(int fd, char* buffer, int size)
{
    // Room is needed for at least one character and the terminator.
    if (!buffer || size < 2)
        return false;
    int used = 0;
    for (;;) {
        char c;
        ssize_t got = read(fd, &c, 1);
        // An interrupted read has delivered nothing and is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (used == 0) {
                buffer[0] = '\0';
                return false;
            }
            // Ends a last line that has no line feed; the next call finds nothing more and returns
            // false.
            c = '\n';
        }
        if (c == '\r')
            continue;
        buffer[used++] = c;
        if (c == '\n')
            break;
        // With a size of 8, six characters and the line feed fit, while a seventh character ends
        // the call with false.
        if (used >= size - 1) {
            buffer[used] = '\0';
            return false;
        }
    }
    buffer[used] = '\0';
    return true;
}

int Vq_AgentApi_GetConfig(Vq_AgentApi_Init_s* init, char* agentNames, char* path)
{
    return VQ_RUN_OPERATION(VQ_TC_GET_CONFIG, kGetConfigName, [&](VqOperationFrame&) {
        if (!path || !*path)
            return Vq_AgentApi_GetISAPIConfig(init, agentNames);
        DescriptorHolder file(VqOpenRegularFile(path, O_RDONLY));
        if (file.get() < 0)
            return -1;
        char hostFile[VQ_AGENTAPI_CONFIG_PATH_SIZE] = {};
        const FileKind kind = detectKind(file.get(), path, hostFile, sizeof hostFile);
        // The readers below are given a path, not this descriptor, so it is closed first.
        file.Close();
        if (kind == FileKind::kHostConfigFile)
            return readThroughHostConfig(init, hostFile);
        return Vq_AgentApi_GetNSAPIConfig(init, agentNames, path);
    });
}
