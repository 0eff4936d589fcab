/*
 * Reads name=value lines from a text file into a map of heap-allocated strings and answers lookups
 * from it. Each line is trimmed and split in the read buffer, and only accepted pairs are
 * duplicated. The map owns these copies until the destructor frees them, so the pointers handed
 * out by the getters live no longer than the object.
 */
#include "VqProperties.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VqPortable.h"

namespace DarvUtil {

namespace {

/* Splits a property line in place: false when it holds no property. */
bool splitLine(char* line, char*& name, char*& value)
{
    VqProperties::trim(line);
    char* equals = std::strchr(line, '=');
    if (!equals)
        return false;
    *equals = '\0';
    // The first equals sign splits, so "a = b=c" gives "a" and "b=c"; "a=" has an empty value and
    // is refused.
    name = VqProperties::trim(line);
    value = VqProperties::trim(equals + 1);
    return *value != '\0';
}

} // namespace

bool CharPtrValComp::operator()(const char* left, const char* right) const
{
    // Compares characters, not pointers, so a name in any buffer finds its entry.
    return std::strcmp(left, right) < 0;
}

VqProperties::VqProperties() : m_file(nullptr)
{
}

VqProperties::~VqProperties()
{
    // The keys are freed while still in the map; destroying the map compares none of them.
    for (auto& entry : m_properties) {
        std::free(entry.first);
        std::free(entry.second);
    }
    if (m_file)
        std::fclose(m_file);
}

char* VqProperties::trim(char* text)
{
    if (!text)
        return text;
    // Unsigned bytes keep characters above 127 from counting as blanks, as negative values would.
    unsigned char* start = reinterpret_cast<unsigned char*>(text);
    while (*start && *start <= ' ')
        ++start;
    size_t length = std::strlen(reinterpret_cast<char*>(start));
    while (length > 0 && start[length - 1] <= ' ')
        --length;
    // The text moves to the front, so the caller's pointer stays the one to free; the ranges may
    // overlap, hence memmove.
    std::memmove(text, start, length);
    text[length] = '\0';
    return text;
}

bool VqProperties::load(const char* path)
{
    if (!path)
        return false;
    m_file = VqFopen(path, "r", 0, 0);
    if (!m_file)
        return false;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, m_file)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        char* name = nullptr;
        char* value = nullptr;
        /* A longer line is not a property of this format; taking its first
           part would make up a value nobody wrote. */
        if (length > MAX_LINE || !splitLine(line, name, value) || m_properties.count(name))
            continue;
        char* ownName = strdup(name);
        char* ownValue = strdup(value);
        try {
            if (ownName && ownValue) {
                m_properties.emplace(ownName, ownValue);
                continue;
            }
        } catch (const std::bad_alloc&) {
        }
        // Reached when a copy or the map's node could not be allocated: the pair is dropped and
        // reading goes on.
        std::free(ownName);
        std::free(ownValue);
    }
    std::free(line);
    std::fclose(m_file);
    m_file = nullptr;
    return true;
}

const char* VqProperties::getProperty(const char* name) const
{
    if (!name)
        return nullptr;
    auto found = m_properties.find(const_cast<char*>(name));
    return found == m_properties.end() ? nullptr : found->second;
}

const char* VqProperties::getProperty(const char* name, const char* fallback) const
{
    const char* value = getProperty(name);
    return value ? value : fallback;
}

const char* VqProperties::getPropertyNameAt(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_properties.size())
        return nullptr;
    auto entry = m_properties.begin();
    std::advance(entry, index);
    return entry->first;
}

} // namespace DarvUtil
