/*
 * Reads "key = value" files one line at a time and hands each pair to a callback, which can stop
 * the reading. The raw line and the value may hold secrets, so both are wiped as soon as they have
 * been used, on the error path too.
 */
#include "VqTestKeyValueFile.h"

#include <cctype>
#include <fstream>

#include "VqSecureZero.h"

namespace {

/* text[begin, end) without the blanks around it, as one new string (so no
   stray copy of a secret is left behind). */
std::string Trim(const std::string& text, std::size_t begin, std::size_t end)
{
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

void VqTestWipe(std::string& text)
{
    // Zeroing has to come before clear(), which only resets the length and may leave the
    // characters in memory.
    if (!text.empty())
        VqSecureZero(&text[0], text.size());
    text.clear();
}

bool VqTestReadKeyValueFile(
    const std::string& path, const char* what,
    const std::function<bool(const VqTestKeyValueLine&, std::string&)>& take, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = std::string("cannot open the ") + what + " " + path;
        return false;
    }
    std::string raw;
    VqTestKeyValueLine line;
    bool ok = true;
    while (ok && std::getline(file, raw)) {
        ++line.number;
        // A "#" after leading blanks also starts a comment.
        const std::size_t first = raw.find_first_not_of(" \t\r");
        if (first == std::string::npos || raw[first] == '#') {
            VqTestWipe(raw);
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them: "a = b=c" gives key
        // "a" and value "b=c".
        const std::size_t equals = raw.find('=');
        line.where = path + ":" + std::to_string(line.number) + ": ";
        if (equals == std::string::npos) {
            VqTestWipe(raw);
            error = line.where + "expected NAME = VALUE";
            return false;
        }
        line.key = Trim(raw, 0, equals);
        line.value = Trim(raw, equals + 1, raw.size());
        VqTestWipe(raw);
        ok = take(line, error);
        VqTestWipe(line.value);
    }
    VqTestWipe(raw);
    return ok;
}
