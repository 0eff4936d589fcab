// The fuzz entries over their fixed corpora and every prefix of each input,
// so the plain suite covers what the fuzzers start from.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "VqConfigFuzzEntry.h"
#include "VqFrameFuzzEntry.h"
#include "VqTempDir.h"

namespace {

std::vector<std::string> CorpusFiles(const char* directory)
{
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(directory)) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(std::string(directory) + "/" + entry->d_name);
        ::closedir(dir);
    }
    return files;
}

/* Every input of a corpus and every prefix of each: prefixes cut values,
   quotes, lines and frames short at every place. */
void RunCorpus(const char* directory, int (*entry)(const uint8_t*, size_t))
{
    const std::vector<std::string> files = CorpusFiles(directory);
    ASSERT_GE(files.size(), 3u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string data = VqTempDir::read(file);
        ASSERT_FALSE(data.empty());
        for (size_t length = 0; length <= data.size(); ++length)
            entry(reinterpret_cast<const uint8_t*>(data.data()), length);
    }
}

TEST(FuzzCorpus, EveryInputAndPrefixIsHandled)
{
    RunCorpus(VQ_FUZZ_CORPUS_DIR, VqFuzzConfigParsers);
}

TEST(FuzzCorpus, EveryFrameStreamAndPrefixIsHandled)
{
    RunCorpus(VQ_FRAME_CORPUS_DIR, VqFuzzConapiFrames);
}

} // namespace
