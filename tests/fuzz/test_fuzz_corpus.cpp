// The fuzz entry over the fixed corpus and every prefix of each input, so
// the plain suite covers what the fuzzer starts from.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "VqConfigFuzzEntry.h"
#include "VqTempDir.h"

namespace {

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(VQ_FUZZ_CORPUS_DIR)) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(std::string(VQ_FUZZ_CORPUS_DIR) + "/" + entry->d_name);
        ::closedir(dir);
    }
    return files;
}

TEST(FuzzCorpus, EveryInputAndPrefixIsHandled)
{
    const std::vector<std::string> files = CorpusFiles();
    ASSERT_GE(files.size(), 3u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string data = VqTempDir::read(file);
        ASSERT_FALSE(data.empty());
        /* Prefixes cut values, quotes and lines short at every place. */
        for (size_t length = 0; length <= data.size(); ++length)
            VqFuzzConfigParsers(reinterpret_cast<const uint8_t*>(data.data()), length);
    }
}

} // namespace
