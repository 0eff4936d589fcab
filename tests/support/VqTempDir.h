#ifndef VQ_TEST_TEMP_DIR_H
#define VQ_TEST_TEMP_DIR_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

/* A fresh directory under /tmp, removed with its contents at the end. */
class VqTempDir {
public:
    VqTempDir()
    {
        char pattern[] = "/tmp/vqtest-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~VqTempDir()
    {
        if (!m_path.empty())
            ::nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    VqTempDir(const VqTempDir&) = delete;
    VqTempDir& operator=(const VqTempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    /* The whole content of a file, or empty when it cannot be read. */
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /* The number of entries of a directory, "." and ".." left out. */
    static size_t entries(const std::string& path)
    {
        size_t count = 0;
        DIR* handle = ::opendir(path.c_str());
        while (dirent* entry = handle ? ::readdir(handle) : nullptr)
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                ++count;
        if (handle)
            ::closedir(handle);
        return count;
    }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        ::remove(path);
        return 0;
    }

    std::string m_path;
};

#endif
