/*
 * Builds the configuration lines for one service and writes a finished text to disk. A write
 * replaces the whole file, so the lines of several services must be joined first.
 */
#include "VqTestConApiConf.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string VqTestConApiConfLines(const std::string& key, const std::string& name,
                                  unsigned short port)
{
    const std::string prefix = "darv.conapi.service." + key + ".";
    return prefix + "name=" + name + "\n" + prefix + "port=" + std::to_string(port) + "\n" +
           prefix + "host=127.0.0.1\n";
}

bool VqTestWriteConApiConf(const std::string& root, const std::string& text, std::string& error)
{
    const std::string dir = root + "/config";
    // root itself must exist, since mkdir makes one level.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = dir + "/conapi.conf";
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs first, so a short write still closes the file; it also reports a failed flush.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
