// Helpers of the loader and forwarder tests: the probe toolkit's records,
// a clean toolkit environment and standard-error capture.
#ifndef TOOLKIT_PROBE_H
#define TOOLKIT_PROBE_H

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "fixtures/probe_toolkit.h"

namespace toolkit_probe {

inline const std::string kProbeHome = PROBE_HOME;  // ZXPKIHOME of the probe
inline const std::string kProbeDir = PROBE_DIR;    // its library directory, with "/"
inline const std::string kProbeFile = kProbeDir + "libzxpki.so";
inline const std::string kNoInterfaceDir = NO_INTERFACE_DIR;
constexpr int kVersion = 337;

// What the three guidance lines say when no toolkit directory is known.
inline const std::string kGuidance =
    "Please check atleast one of the following conditions are met.\n"
    "\t*) Set ZXPKIHOME environment variable. \n"
    "\t*) Pass valid second parameter to lumiq_lib_init function. Ex: if the second parameter is "
    "/a/b/c/[lib]zxcrypto2.[dll][so][sl], it is assumed that /a/b/c has all the required ZXPKI "
    "shared libraries \n";

// Every test starts from a process with no toolkit variables set.
inline void ClearToolkitEnvironment() {
  for (const char* name : {"ZXPKIHOME", "ZXSHCOMP", "ZXPKI_INIT_DEBUG", "ZXPKI_INIT_DEBUG_FILE",
                           "PROBE_TABLE_RESULT", "PROBE_OMIT_SLOT", "PROBE_FAIL_SLOT"})
    unsetenv(name);
}

// The probe's records; only valid while the probe is mapped. Looked up
// through a handle of its own: a lookup from the executable in the global
// scope would bind the probe to it and keep it from ever being closed.
template <typename T>
T* ProbeSymbol(const char* name) {
  void* probe = dlopen(kProbeFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!probe) return nullptr;
  T* symbol = static_cast<T*>(dlsym(probe, name));
  dlclose(probe);
  return symbol;
}
inline probe_call* ProbeCalls() { return ProbeSymbol<probe_call>("probe_calls"); }
inline probe_sub_call* ProbeSubCalls() { return ProbeSymbol<probe_sub_call>("probe_sub_calls"); }

// Whether the toolkit file is still open in this process.
inline bool IsMapped(const std::string& file) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Keeps the probe mapped across loader failures and unloads, so its records
// stay readable after the loader closed its own handle.
class ProbePin {
 public:
  ProbePin() : handle_(dlopen(kProbeFile.c_str(), RTLD_NOW | RTLD_GLOBAL)) {}
  ~ProbePin() {
    if (handle_) dlclose(handle_);
  }
  ProbePin(const ProbePin&) = delete;
  ProbePin& operator=(const ProbePin&) = delete;
  bool ok() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

// Runs f with file descriptor 2 sent to a temporary file; returns what was
// written there.
template <typename F>
std::string CaptureStderr(F&& f) {
  char path[] = "/tmp/zxpki-stderr-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return text;
}

// Trace lines start "*** [file:line] ***\t"; the file and line are the
// loader's own, so they are replaced by "*** [@] ***\t" for comparison.
inline std::string NormaliseTrace(const std::string& text) {
  static const std::regex prefix(R"(\*\*\* \[[^\]\n]*stub\.c:[0-9]+\] \*\*\*\t)");
  return std::regex_replace(text, prefix, "*** [@] ***\t");
}

}  // namespace toolkit_probe

#endif
