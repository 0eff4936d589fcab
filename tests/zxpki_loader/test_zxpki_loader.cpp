// The toolkit loader, through libvqagentapi.so: where it looks for the
// toolkit, what it tells the toolkit's sub-library loaders, how it fails with
// broken toolkits, its load count, and its traces.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lumiqex_loader.h"
#include "lumiqex_ops.h"
#include "lumiqex_slots.h"
#include "toolkit_probe.h"

using namespace toolkit_probe;

namespace {

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { ClearToolkitEnvironment(); }

  // Loads, returning the result and what the loader wrote to standard error.
  int Load(const char* path, std::string* err = nullptr, lumiqex_name_callback_t callback = nullptr,
           int version = kVersion) {
    // Filled by reference inside the lambda, because CaptureStderr returns only the captured text.
    int result = 0;
    std::string text =
        CaptureStderr([&] { result = lumiqex_load_functions_ext(version, path, callback); });
    if (err) *err = text;
    return result;
  }
};

// A call that reaches the toolkit only while the table is loaded.
bool TableLoaded() { return lumiqex_error_clear(kVersion) != -1; }

// The library subdirectory of a toolkit home.
const std::string kSubdir = "/ZXPKI5/Linux/amd64/64/lib/";

TEST_F(Loader, WithoutAnyDirectoryPrintsTheGuidance) {
  struct Case {
    const char* name;
    const char* path;
    const char* zxpkihome;
    const char* zxshcomp;
  };
  // The two "/ignored" rows show that a source that is present but unusable ends the search: a
  // path without a slash does not fall back to ZXPKIHOME, nor an empty ZXPKIHOME to ZXSHCOMP.
  // Falling back would print the could-not-open message instead of the guidance.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr},
      {"path without a slash", "libzxcrypto2.so", "/ignored", nullptr},
      {"empty path", "", nullptr, nullptr},
      {"empty ZXPKIHOME", nullptr, "", "/ignored"},
      {"empty ZXSHCOMP", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not per row, so the variables of the previous row have to be
    // cleared here.
    ClearToolkitEnvironment();
    if (c.zxpkihome) setenv("ZXPKIHOME", c.zxpkihome, 1);
    if (c.zxshcomp) setenv("ZXSHCOMP", c.zxshcomp, 1);
    std::string err;
    EXPECT_EQ(-1, Load(c.path, &err)) << c.name;
    EXPECT_EQ(kGuidance, err) << c.name;
  }
  EXPECT_FALSE(TableLoaded());
}

TEST_F(Loader, PathOpensTheToolkitBesideItAndTellsTheSubLibraries) {
  ProbePin pin;  // keeps the records readable after the unload
  ASSERT_TRUE(pin.ok());
  const std::string path = kProbeDir + "libzxcrypto2.so";
  setenv("ZXPKIHOME", "/nonexistent", 1);  // a path comes first
  std::string err;
  // 41 differs from the usual 337 to tell two values apart: the sub-library loaders receive the
  // caller's version, while the interface function is still asked for 337.
  ASSERT_EQ(0, Load(path.c_str(), &err, nullptr, 41));
  EXPECT_EQ("", err);
  EXPECT_TRUE(TableLoaded());
  EXPECT_EQ(337u, *ProbeSymbol<unsigned long>("probe_interface_version"));

  const probe_sub_call* sub = ProbeSubCalls();
  // The records are indexed thread, crypto, SSL, which is not the order of the calls. The sequence
  // numbers below show crypto first, then SSL, then thread.
  const probe_sub_call& thread = sub[0];
  const probe_sub_call& crypto = sub[1];
  const probe_sub_call& ssl = sub[2];
  for (const probe_sub_call* call : {&thread, &crypto, &ssl}) {
    EXPECT_EQ(1, call->calls);
    EXPECT_EQ(41, call->version);
    EXPECT_EQ(nullptr, call->name_callback);
  }
  EXPECT_EQ(kProbeFile, crypto.path);
  EXPECT_EQ(kProbeFile, ssl.path);
  // The thread loader gets the directory with its closing slash, whereas the other two get the
  // full path of the toolkit file.
  EXPECT_EQ(kProbeDir, thread.path);
  EXPECT_LT(crypto.sequence, ssl.sequence);
  EXPECT_LT(ssl.sequence, thread.sequence);
  lumiqex_unload_functions(kVersion);
}

TEST_F(Loader, EnvironmentNamesTheHome) {
  struct Case {
    const char* variable;
    std::string value;
  };
  // The probe's home is <root>/ZXPKI; ZXSHCOMP names the root.
  const std::string root = kProbeHome.substr(0, kProbeHome.size() - std::string("/ZXPKI").size());
  // Both rows lead to the same file, since the loader appends "/ZXPKI" to the ZXSHCOMP root and
  // arrives at kProbeHome.
  const Case cases[] = {{"ZXPKIHOME", kProbeHome}, {"ZXSHCOMP", root}};
  for (const Case& c : cases) {
    ProbePin pin;
    ClearToolkitEnvironment();
    setenv(c.variable, c.value.c_str(), 1);
    ASSERT_EQ(0, Load(nullptr)) << c.variable;
    EXPECT_EQ(kProbeHome + kSubdir + "libzxpki.so", ProbeSubCalls()[1].path) << c.variable;
    EXPECT_EQ(kProbeHome + kSubdir, ProbeSubCalls()[0].path) << c.variable;
    lumiqex_unload_functions(kVersion);
    EXPECT_FALSE(TableLoaded());
  }
}

TEST_F(Loader, ZxpkihomeComesBeforeZxshcomp) {
  setenv("ZXPKIHOME", kProbeHome.c_str(), 1);
  // Loading from here would fail, so the result 0 below proves that this variable was not used.
  setenv("ZXSHCOMP", "/nonexistent", 1);
  ASSERT_EQ(0, Load(nullptr));
  lumiqex_unload_functions(kVersion);
}

TEST_F(Loader, ZxshcompComposesTheLibraryPath) {
  setenv("ZXSHCOMP", "/opt/shared", 1);
  setenv("ZXPKI_INIT_DEBUG", "yes", 1);
  std::string err;
  EXPECT_EQ(-1, Load(nullptr, &err));
  // The pieces are the root, "/ZXPKI", the library subdirectory and the file name. The load is
  // expected to fail, so this path must not exist on the test machine.
  const std::string file = "/opt/shared/ZXPKI/ZXPKI5/Linux/amd64/64/lib/libzxpki.so";
  EXPECT_NE(std::string::npos,
            NormaliseTrace(err).find("*** [@] ***\tlib file path is [" + file + "]\n"));
  EXPECT_NE(std::string::npos, err.find("Could not open ZXPKI shared library, errno is "));
  EXPECT_NE(std::string::npos, err.find(", errmsg is " + file));
}

TEST_F(Loader, MissingLibraryFails) {
  std::string err;
  EXPECT_EQ(-1, Load("/nonexistent/dir/libzxcrypto2.so", &err));
  // dlopen reports through dlerror and need not set errno, so the pattern accepts any number
  // there. The file name in the message also shows that the last part of the given path was
  // replaced by libzxpki.so.
  EXPECT_TRUE(
      std::regex_match(err, std::regex("Could not open ZXPKI shared library, errno is -?[0-9]+, "
                                       "errmsg is /nonexistent/dir/libzxpki\\.so: .*\n")))
      << err;
  EXPECT_FALSE(TableLoaded());
}

TEST_F(Loader, LibraryWithoutTheInterfaceFunctionFailsAndIsClosed) {
  std::string err;
  // The "x" stands for a file name. Only the part up to the last slash is used, and the named file
  // need not exist.
  EXPECT_EQ(-1, Load((kNoInterfaceDir + "x").c_str(), &err));
  EXPECT_EQ("Could not find zxpki_lib_get_interface function from ZXPKI library\n", err);
  EXPECT_FALSE(IsMapped(kNoInterfaceDir + "libzxpki.so"));
}

TEST_F(Loader, TableResultIsReturnedAndTheTableEmptied) {
  setenv("PROBE_TABLE_RESULT", "7", 1);  // the probe still filled the table
  std::string err;
  // The toolkit's own result comes back unchanged instead of becoming -1. The entries already
  // filled in must be emptied as well, because they would point into a library that is no longer
  // mapped.
  EXPECT_EQ(7, Load(kProbeFile.c_str(), &err));
  EXPECT_EQ("Could not get function dispatch table for ZXPKI library\n", err);
  EXPECT_FALSE(TableLoaded());
  EXPECT_FALSE(IsMapped(kProbeFile));
}

struct SubLoaderCase {
  int slot;
  const char* failure;  // the line when the loader fails
  // Indexed like the probe's records, not in call order. In the SSL row {0, 1, 0} means that
  // crypto had run before the failure and thread was not reached.
  int calls[3];         // then: calls of the thread, crypto and SSL loaders
};

const SubLoaderCase kSubLoaders[] = {
    // The failing loader stands in for the probe's recorder, so it counts no call.
    {643, "Call to zxopenssl_crypto_load_functions_ext failed\n", {0, 0, 0}},
    {644, "Call to zxopenssl_ssl_load_functions_ext failed\n", {0, 1, 0}},
    {642, "Call to lumiqex_thread_load_functions_ext failed\n", {0, 1, 1}},
};

TEST_F(Loader, MissingSubLibraryLoaderFails) {
  for (const SubLoaderCase& c : kSubLoaders) {
    // The failed load closes the loader's handle, and without this pin ProbeSubCalls would return
    // null in the checks below. It is released at the end of each round.
    ProbePin pin;
    setenv("PROBE_OMIT_SLOT", std::to_string(c.slot).c_str(), 1);
    std::string err;
    EXPECT_EQ(-1, Load(kProbeFile.c_str(), &err)) << c.slot;
    EXPECT_EQ("Could not load dependency library functions\n", err) << c.slot;
    EXPECT_FALSE(TableLoaded());
    // No loader runs even when just the last one is missing, so the load checks for all three
    // before it calls the first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, ProbeSubCalls()[i].calls) << c.slot;
  }
}

TEST_F(Loader, FailingSubLibraryLoaderFailsAndStopsTheLoad) {
  for (const SubLoaderCase& c : kSubLoaders) {
    ProbePin pin;
    probe_sub_call* sub = ProbeSubCalls();
    // The expected counts are absolute, so the records are zeroed before the load under test.
    for (int i = 0; i < 3; ++i) sub[i].calls = 0;
    setenv("PROBE_FAIL_SLOT", std::to_string(c.slot).c_str(), 1);
    std::string err;
    EXPECT_EQ(-1, Load(kProbeFile.c_str(), &err)) << c.slot;
    // An exact match: the failing loader's line is the whole output, with no general dependency
    // message after it.
    EXPECT_EQ(c.failure, err) << c.slot;
    EXPECT_FALSE(TableLoaded());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.calls[i], sub[i].calls) << c.slot << " loader " << i;
  }
  // The failures left nothing loaded: the next load opens the toolkit afresh.
  unsetenv("PROBE_FAIL_SLOT");
  // The probe has to be mapped before the counter can be read, and the pin keeps the same copy in
  // place for the comparison after the load.
  ProbePin pin;
  const int before = *ProbeSymbol<int>("probe_interface_calls");
  ASSERT_EQ(0, Load(kProbeFile.c_str()));
  EXPECT_EQ(before + 1, *ProbeSymbol<int>("probe_interface_calls"));
  lumiqex_unload_functions(kVersion);
}

TEST_F(Loader, EachLoadNeedsItsUnload) {
  ASSERT_EQ(0, Load(kProbeFile.c_str()));
  // This directory would fail if it were tried. Success shows that a load of an already loaded
  // table ignores its path and just raises the count.
  ASSERT_EQ(0, Load("/another/path/is/ignored/now"));
  EXPECT_EQ(1, *ProbeSymbol<int>("probe_interface_calls"));
  lumiqex_unload_functions(kVersion);
  EXPECT_TRUE(TableLoaded());
  EXPECT_TRUE(IsMapped(kProbeFile));
  lumiqex_unload_functions(kVersion);
  EXPECT_FALSE(TableLoaded());
  EXPECT_FALSE(IsMapped(kProbeFile));
}

TEST_F(Loader, LastUnloadCallsTheToolkitsUnloadEntriesInOrder) {
  // The records are read after the last unload, when the loader's own handle is already closed.
  ProbePin pin;
  ASSERT_EQ(0, Load(kProbeFile.c_str()));
  probe_call* calls = ProbeCalls();
  // 29 differs from the version given at load time, so the check below proves that the unload
  // entries receive the version of the unload call.
  lumiqex_unload_functions(29);
  for (int slot : {LUMIQEX_SLOT_UNLOAD_1, LUMIQEX_SLOT_UNLOAD_3, LUMIQEX_SLOT_UNLOAD_5}) {
    EXPECT_EQ(1u, calls[slot].hits) << slot;
    EXPECT_EQ(29u, uint32_t(calls[slot].rdi)) << slot;
  }
  // The order is 3, then 5, then 1, not the order of the numbers in the names.
  EXPECT_LT(calls[LUMIQEX_SLOT_UNLOAD_3].sequence, calls[LUMIQEX_SLOT_UNLOAD_5].sequence);
  EXPECT_LT(calls[LUMIQEX_SLOT_UNLOAD_5].sequence, calls[LUMIQEX_SLOT_UNLOAD_1].sequence);
}

TEST_F(Loader, UnloadWhileUnloadedChangesNothing) {
  // The count must not drop below zero. If these two calls took it to -2, the load and unload
  // further down would not bring it back to a state where the library is closed.
  lumiqex_unload_functions(kVersion);
  lumiqex_unload_functions(kVersion);
  ASSERT_EQ(0, Load(kProbeFile.c_str()));
  lumiqex_unload_functions(kVersion);  // one unload still closes the one load
  EXPECT_FALSE(IsMapped(kProbeFile));
}

// Gives a name for 1 and null for other numbers, so opening the custom file also shows that the
// loader asks with 1.
const char* CustomName(unsigned long n) { return n == 1 ? "libzxpki-custom.so" : nullptr; }
const char* DefaultName(unsigned long) { return nullptr; }

TEST_F(Loader, NameCallbackNamesTheToolkitFile) {
  char dir[] = "/tmp/zxpki-name-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string custom = std::string(dir) + "/libzxpki-custom.so";
  // dlopen recognises the same file behind a link, so the records can still be found through
  // kProbeFile although the loader opened the custom name.
  ASSERT_EQ(0, symlink(kProbeFile.c_str(), custom.c_str()));
  {
    ProbePin pin;
    ASSERT_EQ(0, Load((std::string(dir) + "/libzxcrypto2.so").c_str(), nullptr, &CustomName));
    EXPECT_EQ(custom, ProbeSubCalls()[1].path);
    EXPECT_EQ(reinterpret_cast<const void*>(&CustomName), ProbeSubCalls()[1].name_callback);
    lumiqex_unload_functions(kVersion);
    // A callback without a name gives the default file.
    ASSERT_EQ(0, Load(kProbeFile.c_str(), nullptr, &DefaultName));
    EXPECT_EQ(kProbeFile, ProbeSubCalls()[1].path);
    lumiqex_unload_functions(kVersion);
  }
  unlink(custom.c_str());
  rmdir(dir);
}

TEST_F(Loader, LongValuesAreCutToTheirBounds) {
  setenv("ZXPKI_INIT_DEBUG", "yes", 1);
  // 300 characters in total, longer than the 255 that the home is cut to.
  const std::string longValue = "/" + std::string(299, 'h');
  struct Case {
    const char* variable;  // or null: the value is the path argument
    std::string value;
    std::string home;
    std::string file;
  };
  // The directory part, with its slash, is 252 characters. That stays within the home's limit, so
  // only the 40 characters after the slash are dropped.
  std::string pathArgument =
      "/" + std::string(250, 'p') + "/" + std::string(40, 'q');  // last "/" at 251
  // With an environment home the file path is held to 255 characters: 217 of the home, 27 of the
  // subdirectory and 11 of the file name. ZXSHCOMP is cut to 246 first, and "/ZXPKI" makes 252.
  // The path argument takes no such cut, and its file path reaches 252 + 11 = 263 characters.
  const Case cases[] = {
      {"ZXPKIHOME", longValue, longValue.substr(0, 255),
       longValue.substr(0, 217) + kSubdir + "libzxpki.so"},
      {"ZXSHCOMP", longValue, longValue.substr(0, 246) + "/ZXPKI",
       (longValue.substr(0, 246) + "/ZXPKI").substr(0, 217) + kSubdir + "libzxpki.so"},
      {nullptr, pathArgument, pathArgument.substr(0, 252),
       pathArgument.substr(0, 252) + "libzxpki.so"},
  };
  for (const Case& c : cases) {
    // This also removes ZXPKI_INIT_DEBUG, so it has to be set again for each row or there would be
    // no trace to search.
    ClearToolkitEnvironment();
    setenv("ZXPKI_INIT_DEBUG", "yes", 1);
    if (c.variable) setenv(c.variable, c.value.c_str(), 1);
    std::string err;
    // None of these directories exists, so every load fails; what matters is the trace written
    // before the attempt.
    EXPECT_EQ(-1, Load(c.variable ? nullptr : c.value.c_str(), &err));
    const std::string trace = NormaliseTrace(err);
    EXPECT_NE(std::string::npos, trace.find("*** [@] ***\tValue in lumiq_home is " + c.home + "\n"))
        << (c.variable ? c.variable : "path") << "\n"
        << trace;
    EXPECT_NE(std::string::npos, trace.find("*** [@] ***\tlib file path is [" + c.file + "]\n"))
        << (c.variable ? c.variable : "path");
  }
}

TEST_F(Loader, DebugTracesTheSearchToStandardError) {
  struct Case {
    const char* name;
    const char* zxpkihome;
    const char* zxshcomp;
    bool path;
    std::string expected;
  };
  const std::string T = "*** [@] ***\t";
  // Drops the 6 characters of "/ZXPKI" to get the root that ZXSHCOMP names.
  const std::string root = kProbeHome.substr(0, kProbeHome.size() - 6);
  // The comparison is exact, so the number and order of the lines count. ZXPKIHOME shows up twice
  // in its own row: once in the opening report of both variables, and once when it is chosen.
  const Case cases[] = {
      {"path", nullptr, nullptr, true,
       T + "ZXSHCOMP=[NULL]\n" + T + "ZXPKIHOME=[NULL]\n" + T +
           "This could be a private copy (No ZXSHCOMP/ZXPKIHOME): libzxpki_pathname: [" +
           kProbeFile + "]\n" + T + "Value in lumiq_home is " + kProbeDir + "\n" + T +
           "lib file path is [" + kProbeFile + "]\n"},
      {"ZXPKIHOME", kProbeHome.c_str(), nullptr, false,
       T + "ZXSHCOMP=[NULL]\n" + T + "ZXPKIHOME=[" + kProbeHome + "]\n" + T + "ZXPKIHOME=[" +
           kProbeHome + "]\n" + T + "Value in lumiq_home is " + kProbeHome + "\n" + T +
           "lib file path is [" + kProbeHome + kSubdir + "libzxpki.so]\n"},
      {"ZXSHCOMP", nullptr, root.c_str(), false,
       T + "ZXSHCOMP=[" + root + "]\n" + T + "ZXPKIHOME=[NULL]\n" + T + "Found ZXSHCOMP: [" + root +
           "]\n" + T + "Value in lumiq_home is " + kProbeHome + "\n" + T + "lib file path is [" +
           kProbeHome + kSubdir + "libzxpki.so]\n"},
  };
  for (const Case& c : cases) {
    ClearToolkitEnvironment();
    setenv("ZXPKI_INIT_DEBUG", "yes", 1);
    setenv("ZXPKI_INIT_DEBUG_FILE", "/nonexistent/trace", 1);  // taken only with "1"
    if (c.zxpkihome) setenv("ZXPKIHOME", c.zxpkihome, 1);
    if (c.zxshcomp) setenv("ZXSHCOMP", c.zxshcomp, 1);
    std::string err;
    ASSERT_EQ(0, Load(c.path ? kProbeFile.c_str() : nullptr, &err)) << c.name;
    EXPECT_EQ(c.expected, NormaliseTrace(err)) << c.name;
    // A second load only counts, after the first line.
    ASSERT_EQ(0, Load(nullptr, &err));
    // The ZXSHCOMP line is written before the loader notices that the table is loaded, so it
    // appears on a repeated load while the search lines do not.
    EXPECT_EQ(T + "ZXSHCOMP=[" + (c.zxshcomp ? c.zxshcomp : "NULL") + "]\n", NormaliseTrace(err))
        << c.name;
    // Two unloads match the two loads. With one left over, the next row would find the table
    // loaded and trace a single line.
    lumiqex_unload_functions(kVersion);
    lumiqex_unload_functions(kVersion);
  }
}

// Open descriptors of this process that refer to file.
int DescriptorsOpenOn(const std::string& file) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator, so the buffer starts zeroed and its last byte is held back.
    // Entries that are not links, such as "." and "..", make it fail and are skipped.
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && file == target) ++count;
  }
  closedir(fds);
  return count;
}

TEST_F(Loader, DebugOneTracesIntoTheFileAndClosesIt) {
  // A writable array, because mkstemp replaces the six X characters in place.
  char path[] = "/tmp/zxpki-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(7, write(fd, "before\n", 7));  // appended to, not replaced
  close(fd);
  // The value "1" selects the trace file; "yes", used in the tests above, sends the trace to
  // standard error.
  setenv("ZXPKI_INIT_DEBUG", "1", 1);
  setenv("ZXPKI_INIT_DEBUG_FILE", path, 1);
  std::string err;
  EXPECT_EQ(-1, Load("/nonexistent/libzxcrypto2.so", &err));
  // Checked after a load that failed, so the trace file has to be closed on the error path too.
  EXPECT_EQ(0, DescriptorsOpenOn(path));
  // The failure itself still goes to standard error.
  EXPECT_EQ(0u, err.find("Could not open ZXPKI shared library"));
  EXPECT_EQ(std::string::npos, err.find("***"));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string T = "*** [@] ***\t";
  EXPECT_EQ("before\n" + T + "ZXSHCOMP=[NULL]\n" + T + "ZXPKIHOME=[NULL]\n" + T +
                "This could be a private copy (No ZXSHCOMP/ZXPKIHOME): libzxpki_pathname: "
                "[/nonexistent/libzxcrypto2.so]\n" +
                T + "Value in lumiq_home is /nonexistent/\n" + T +
                "lib file path is [/nonexistent/libzxpki.so]\n",
            NormaliseTrace(text));
  unlink(path);
}

TEST_F(Loader, ConcurrentLoadsAndUnloadsKeepTheCount) {
  // This load keeps the count at one or more, so the threads can pass a null path with no
  // variables set and still succeed. It also means the toolkit is not reopened during the run.
  ASSERT_EQ(0, Load(kProbeFile.c_str()));  // held across the whole run
  std::vector<std::thread> threads;
  // Counted atomically by the threads and checked once after the join, which gives one result for
  // all 1600 load and unload pairs.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (lumiqex_load_functions(kVersion, nullptr) != 0) ++failures;
        lumiqex_unload_functions(kVersion);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(1, *ProbeSymbol<int>("probe_interface_calls"));
  EXPECT_TRUE(TableLoaded());
  // The threads' pairs cancel out, so exactly this one unload must close the library. A lost
  // update to the count would leave the probe mapped or close it too early.
  lumiqex_unload_functions(kVersion);
  EXPECT_FALSE(IsMapped(kProbeFile));
}

}  // namespace
