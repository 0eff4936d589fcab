/*
 * Builds the three message texts of the registry by filling fixed patterns in order. All share the
 * namespace and the nesting of host and component; only the data message carries extra attributes
 * and a body.
 */
#include "VqMonApiXml.h"

#include <initializer_list>

#include "VqFormatTexts.h"

const char kVqMonApiNamespace[] = "urn:velomar:monitoring:1.0";

namespace {

// The number of texts comes from the list, so each pattern needs exactly as many %s as its list
// has entries, in the same order: three for the registration pair, five for the data message.
std::string format(const char* pattern, std::initializer_list<const char*> texts)
{
    return VqFormatTextsToString(pattern, static_cast<int>(texts.size()), texts.begin());
}

} // namespace

std::string VqMonApiRegistrationXml(const char* hostId, const char* path)
{
    return format("<VQMON:ComponentRegistered xmlns:VQMON='%s'><Host HostId='%s'>"
                  "<VqComponent CompPath='%s'></VqComponent></Host>"
                  "</VQMON:ComponentRegistered>",
                  {kVqMonApiNamespace, hostId, path});
}

std::string VqMonApiDataXml(const char* hostId, const char* path, const char* attributes,
                            const char* data)
{
    return format("<VQMON:ComponentData xmlns:VQMON='%s'><Host HostId='%s'>"
                  "<VqComponent CompPath='%s' %s>%s</VqComponent></Host>"
                  "</VQMON:ComponentData>",
                  {kVqMonApiNamespace, hostId, path, attributes ? attributes : "", data});
}

std::string VqMonApiUnRegistrationXml(const char* hostId, const char* path)
{
    return format("<VQMON:ComponentUnRegistered xmlns:VQMON='%s'><Host HostId='%s'>"
                  "<VqComponent CompPath='%s'></VqComponent></Host>"
                  "</VQMON:ComponentUnRegistered>",
                  {kVqMonApiNamespace, hostId, path});
}
