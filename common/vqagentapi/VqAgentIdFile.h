#ifndef VQ_AGENT_ID_FILE_H
#define VQ_AGENT_ID_FILE_H

#include <cstddef>

/* The agent-ID file: a text file whose GUID line is "GUID=" and the
   agent's GUID. */

/* Texts of the agent instance are cut at this many characters. */
constexpr std::size_t kVqInstanceTextMax = 128;

/* The value of one line by the split rule: the name is the first run that
   is none of blank, tab, '=', '"', CR, LF after any leading run of them;
   the value starts behind the one character that ended it, skips leading
   '"', CR, LF and ends before the next '"', CR, LF or the line's end. Only
   lines holding "GUID" in any case and not starting with '#' count. The
   value, cut at kVqInstanceTextMax, goes into out (at least
   kVqInstanceTextMax + 1 bytes); false when the line yields none. */
bool VqGuidOfLine(const char* line, char* out);

/* The first GUID of the file at path, lines read 1,023 characters at a
   time; false when the file does not open (or is no regular file) or holds
   no GUID line. */
bool VqReadAgentIdFile(const char* path, char* out);

/* Creates or empties the file and writes "GUID=" and guid, no line end. A
   symbolic link at path is not followed. False when it cannot be opened
   or written. */
bool VqWriteAgentIdFile(const char* path, const char* guid);

#endif
