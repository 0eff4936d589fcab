/*
 * Builds the table from service names to provider configurations that a channel looks up at init.
 * The process-wide table is filled on first use from the configuration files below two environment
 * roots, or with the built-in services when neither file loads. addServices() groups the
 * properties by the key after the prefix, reads name, port, host and sizes of each key, and add()
 * stores the result under the name. The first entry for a name stays. The methods here change the
 * table only during construction, so lookups take no lock.
 */
#include "VqChannelInit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <strings.h>

#include "VqFrameAssembler.h"
#include "VqIPCProvider.h"
#include "VqIPCTrace.h"
#include "VqPortable.h"
#include "VqProperties.h"
#include "VqSizeMath.h"
#include "VqTextCopy.h"

namespace {

const char kPrefix[] = "darv.conapi.service.";
// Without the terminating zero, so that it can serve as a compare length and as an offset to the
// key.
const size_t kPrefixLength = sizeof kPrefix - 1;
/* The longest service key. */
const size_t kMaxKeyLength = 95;
const int kKiB = 1024;
const int kHeader = vqipcpr::VqIPCProviderConf::IPCPROVIDER_HEADERLEN;
/* A service without an expected size starts with 512 KiB. */
const int kDefaultExpected = kHeader + 512 * kKiB;

struct BuiltInService {
    const char* name;
    unsigned port;
};
const BuiltInService kBuiltIns[] = {
    {"hosted service", 44447},
    {"affiliate service", 44448},
    {"monitoring agent", 44449},
    {"monitor", 44450},
};

/* A leading decimal number as "%d" reads it, held to the range of int;
   false when there is none. */
bool ReadNumber(const char* text, int& value)
{
    if (!text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    value = VqClampToInt(number);
    return true;
}

/* A port: decimal digits only, 1 to 65535; -1 otherwise. */
int ReadPort(const char* text)
{
    // Five characters at most keep the sum at 99999 or below, so it cannot overflow before the
    // range check. "44447" builds up as 4, 44, 444, 4444, 44447.
    if (!text || !*text || std::strlen(text) > 5)
        return -1;
    int port = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        port = port * 10 + (*c - '0');
    }
    return port >= 1 && port <= 65535 ? port : -1;
}

/* KiB to bytes with the IPC header, never above the transport's cap. */
int KiBToBytes(int value)
{
    // Multiplied in 64 bits, because an int overflows from 2097152 KiB on. A value of 512 gives
    // 524288 plus the header.
    const long long bytes = static_cast<long long>(value) * kKiB + kHeader;
    return bytes > VqFrameAssembler::SIZE_CAP ? static_cast<int>(VqFrameAssembler::SIZE_CAP)
                                              : static_cast<int>(bytes);
}

// Picks the key's own setting or the fallback from the ALL group. name is set to the property the
// text belongs to, so that an error trace names the right one.
const char* SizeText(const DarvUtil::VqProperties& file, const std::string& key, const char* suffix,
                     const char* fallback, std::string& name)
{
    name = kPrefix + key + "." + suffix;
    const char* value = file.getProperty(name.c_str());
    if (value)
        return value;
    name = std::string(kPrefix) + "ALL." + suffix;
    return fallback;
}

// Unreadable text counts as 0, and 0 or a negative number is passed on as it is, without scaling
// or header.
int MaximumSize(const char* text, const std::string& name)
{
    int value = 0;
    if (!ReadNumber(text, value)) {
        TR_LogFormat(VQ_IPC_ERROR, "could not understand value for %s.", name.c_str());
        return 0;
    }
    return value > 0 ? KiBToBytes(value) : value;
}

// Unlike the maximum, unreadable text and 0 both give the default size here. A negative number is
// not scaled from KiB.
int ExpectedSize(const char* text, const std::string& name)
{
    int value = 0;
    if (!ReadNumber(text, value)) {
        TR_LogFormat(VQ_IPC_ERROR, "could not understand value for %s.", name.c_str());
        return kDefaultExpected;
    }
    if (value == 0)
        return kDefaultExpected;
    return value > 0 ? KiBToBytes(value) : VqAddToSize(value, -kHeader);
}

} // namespace

// Orders by the text and not by the pointer, so a lookup with another buffer or in other letter
// case, such as "Monitor" for "monitor", finds the entry.
bool VqChannelInit::CharPtrValComp::operator()(const char* left, const char* right) const
{
    return strcasecmp(left, right) < 0;
}

VqChannelInit::VqChannelInit(unsigned header) : headerLength(header)
{
    bool anyRoot = false;
    bool loaded = loadRoot("DARV_PS_ROOT", anyRoot);
    // The call stands left of the ||, so the second root is read even when the first one loaded.
    // Its services only add names that the first did not define.
    loaded = loadRoot("DARV_WA_ROOT", anyRoot) || loaded;
    if (!anyRoot)
        TR_LogFormat(VQ_IPC_ERROR,
                     "Init: at least one of DARV_PS_ROOT or DARV_WA_ROOT has to be defined.");
    // A file that loads but holds no usable service still counts as loaded and keeps the built-in
    // ones out.
    if (!loaded) {
        TR_LogFormat(VQ_IPC_WARNING, "Init: failed to load configuration, setting up defaults.");
        addBuiltIns();
    }
}

VqChannelInit::~VqChannelInit()
{
    for (auto& entry : providers) {
        // The table owns both the copied name and the configuration of each entry, as add() handed
        // them over.
        delete[] entry.first;
        delete entry.second;
    }
}

VqChannelInit& VqChannelInit::process()
{
    // Never deleted, so configurations taken from it stay valid until the process ends.
    static VqChannelInit* table =
        new VqChannelInit(vqipcpr::VqIPCProviderConf::IPCPROVIDER_HEADERLEN);
    return *table;
}

const vqconspi::VqChannelProviderConf* VqChannelInit::getProviderConf(const char* name) const
{
    if (!name)
        return nullptr;
    // The map's key type is a pointer to non-const text; the lookup only compares and does not
    // write through it.
    const auto found = providers.find(const_cast<char*>(name));
    return found == providers.end() ? nullptr : found->second;
}

int VqChannelInit::getProviderId(const char* name) const
{
    const vqconspi::VqChannelProviderConf* conf = getProviderConf(name);
    return conf ? conf->providerId : -1;
}

bool VqChannelInit::loadRoot(const char* variable, bool& anyRoot)
{
    CVqGetEnv root(variable);
    if (!root.c_str()) {
        TR_LogFormat(VQ_IPC_SETUP, "Init: %s is undefined.", variable);
        return false;
    }
    // Records that the variable is defined, even if its file then fails to load; the constructor
    // uses it only for the trace.
    anyRoot = true;
    const std::string path = std::string(root.c_str()) + "/config/conapi.conf";
    TR_LogFormat(VQ_IPC_SETUP, "Loading provider configurations from %s", path.c_str());
    DarvUtil::VqProperties file;
    if (!file.load(path.c_str())) {
        TR_LogFormat(VQ_IPC_ERROR, "Couldn't load configuration file.");
        return false;
    }
    addServices(file);
    return true;
}

void VqChannelInit::addServices(const DarvUtil::VqProperties& file)
{
    const std::string all = std::string(kPrefix) + "ALL.";
    // "0" stands in for a missing ALL setting and leads to the default expected size and a maximum
    // of 0.
    const char* allExpected = file.getProperty((all + "expectedpacketsize").c_str(), "0");
    const char* allMaximum = file.getProperty((all + "maxpacketsize").c_str(), "0");
    /* Every property of a key names it again: each key is read once. */
    std::set<std::string> seen;
    for (int i = 0; const char* property = file.getPropertyNameAt(i); ++i) {
        if (std::strncmp(property, kPrefix, kPrefixLength) != 0)
            continue;
        const char* keyStart = property + kPrefixLength;
        // From "darv.conapi.service.mon.port" the text left is "mon.port" and the key "mon". A
        // property without a second dot or with an empty key is skipped.
        const char* dot = std::strchr(keyStart, '.');
        if (!dot || dot == keyStart)
            continue;
        const std::string key(keyStart, static_cast<size_t>(dot - keyStart));
        if (key == "ALL" || !seen.insert(key).second)
            continue;
        const std::string base = kPrefix + key + ".";
        const char* name = file.getProperty((base + "name").c_str());
        const int port = ReadPort(file.getProperty((base + "port").c_str()));
        // A bad key is dropped alone and the others go on. It is already in seen, so its error is
        // traced once and not for each of its properties.
        if (key.size() > kMaxKeyLength || !name || port <= 0) {
            TR_LogFormat(VQ_IPC_ERROR, "Configuration of %s failed.", key.c_str());
            continue;
        }
        const char* host = file.getProperty((base + "host").c_str());
        std::string sizeName;
        // sizeName is passed by reference, so MaximumSize() sees the name that SizeText() wrote,
        // whatever the order in which the arguments are evaluated.
        const int maximum =
            MaximumSize(SizeText(file, key, "maxpacketsize", allMaximum, sizeName), sizeName);
        const int expected = ExpectedSize(
            SizeText(file, key, "expectedpacketsize", allExpected, sizeName), sizeName);
        if (getProviderConf(name))
            continue;
        if (add(name, new vqipcpr::VqIPCProviderConf(static_cast<unsigned>(port), host, expected,
                                                     maximum)))
            TR_LogFormat(VQ_IPC_SETUP, "Configuration of %s is loaded.", key.c_str());
    }
}

void VqChannelInit::addBuiltIns()
{
    for (const BuiltInService& service : kBuiltIns)
        if (!getProviderConf(service.name))
            add(service.name, new vqipcpr::VqIPCProviderConf(service.port, kDefaultExpected, 0));
}

// Takes ownership of conf whatever the result. Both smart pointers let go only after the insert
// succeeded, so a duplicate name or an exception frees the copy and the configuration.
bool VqChannelInit::add(const char* name, vqconspi::VqChannelProviderConf* conf)
{
    std::unique_ptr<vqconspi::VqChannelProviderConf> owned(conf);
    std::unique_ptr<char[]> copy(VqCopySettingText(name));
    if (!providers.emplace(copy.get(), owned.get()).second)
        return false;
    copy.release();
    owned.release();
    return true;
}
