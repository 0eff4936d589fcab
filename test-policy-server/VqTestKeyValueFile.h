#ifndef VQ_TEST_KEY_VALUE_FILE_H
#define VQ_TEST_KEY_VALUE_FILE_H

#include <functional>
#include <string>

/* One "key = value" line of a test server file (secrets, policy). */
struct VqTestKeyValueLine {
    int number = 0;
    std::string key;
    std::string value; /* wiped once the line has been taken */
    std::string where; /* "path:line: ", for messages */
};

/* Reads path line by line: blank lines and lines starting with "#" are
   skipped, blanks around keys and values dropped; take(line, error) gets
   every other line and returns false (with a message) to stop. A line
   without "=" is an error. Values may be secrets: every copy is wiped, and
   messages never repeat a value. */
/* what names the file in the message when it cannot be opened. */
bool VqTestReadKeyValueFile(
    const std::string& path, const char* what,
    const std::function<bool(const VqTestKeyValueLine&, std::string&)>& take, std::string& error);

/* Zeroes and empties a string that may hold a secret. */
void VqTestWipe(std::string& text);

#endif
