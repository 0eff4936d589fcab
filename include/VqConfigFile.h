#ifndef VQ_CONFIG_FILE_H
#define VQ_CONFIG_FILE_H

#include <cstddef>

#include "vq_export.h"

/* The parsed form of a host configuration file: one element per line, in
   the file's order. Lines are separated by "\n"; a line that is empty after
   trimming is blank, one whose first non-blank character is "#" is a
   comment, any other line is an attribute: a name, an equals sign and a
   value in double quotes (the quotes may be left out). Names are compared
   without regard to ASCII case; the first line of a name wins. */

class CVqConfigFileManager;

enum {
    VQ_CONFIG_LINE_COMMENT = 1,
    VQ_CONFIG_LINE_BLANK = 2,
    VQ_CONFIG_LINE_ATTRIBUTE = 3
};

/* One line. A parsed line keeps its original text and is written back with
   it until its value changes, so hand-written lines survive a rewrite byte
   for byte; a changed or new attribute is written as name="value". */
class VQ_EXPORT CVqConfigFileAttr {
public:
    CVqConfigFileAttr();
    virtual ~CVqConfigFileAttr();
    CVqConfigFileAttr(const CVqConfigFileAttr&) = delete;
    CVqConfigFileAttr& operator=(const CVqConfigFileAttr&) = delete;

    /* Makes the line an attribute of that name. Refuses a null or empty
       name, a second name, and a name that would not read back as the same
       attribute (one holding a blank, "=" or a double quote, or starting
       with "#"). */
    bool SetAttrName(const char* name);
    /* Copies and trims the value (null or empty: the empty text), replacing
       the old one. Refuses a value holding a double quote or a line break,
       which the file cannot carry. */
    bool SetAttrValue(const char* value);
    /* Parses one line (without its "\n"); false when it is an attribute
       line from which no name can be taken. */
    bool ParseAttr(char* line);
    bool ParseAttr(const char* line, std::size_t length);
    /* Writes the line and its "\n"; true when the write did not fail. */
    bool WriteAttr(int fd) const;

    int GetLineType() const { return m_lineType; }
    /* Attributes only; null otherwise. */
    const char* GetName() const { return m_name; }
    /* The value of an attribute, the trimmed text of a comment ("#"
       included), null for a blank line. */
    const char* GetValue() const { return m_value; }

    /* The bytes WriteAttr writes, and writing them into out (which holds
       at least TextLength() bytes); returns the count. */
    std::size_t TextLength() const;
    std::size_t CopyText(char* out) const;

private:
    friend class CVqConfigFile;

    void clear();
    bool setOriginal(const char* line, std::size_t length);
    void dropOriginal();

    int m_lineType;
    char* m_name;
    char* m_value;
    char* m_original; /* the line as read, or null once changed or when new */
    std::size_t m_originalLength;
};

class VQ_EXPORT CVqConfigFile {
public:
    CVqConfigFile();
    virtual ~CVqConfigFile();
    CVqConfigFile(const CVqConfigFile&) = delete;
    CVqConfigFile& operator=(const CVqConfigFile&) = delete;

    /* The next attribute line from the cursor on (comments, blank lines and
       deleted lines are skipped); false at the end or for a null argument.
       The texts belong to the file. */
    bool GetNextAttribute(char** name, char** value);
    void ResetAttributeCursor();

    /* The first attribute line with that name, or null. */
    CVqConfigFileAttr* FindAttribute(const char* name);
    /* Its value (owned by the file); false when missing. */
    bool GetAttribute(const char* name, char** value);
    /* Replaces the value of the first line of that name or appends a new
       line; false for a null or empty name, a null value, or a name or
       value the file cannot carry. */
    bool SetAttribute(const char* name, const char* value);
    /* Removes the first attribute line of that name; false when none. */
    bool DeleteAttribute(const char* name);
    /* Appends a line; the file owns it from then on, also when false (no
       memory) is returned, in which case it is deleted. */
    bool AddAttribute(CVqConfigFileAttr* line);

    /* Reads the whole regular file behind fd from its start and parses it;
       false when it cannot be read, is larger than the limit, holds a NUL
       byte (not a text file) or has a line without a name. */
    bool ParseFile(int fd);
    /* Parses text of length bytes (a final line without "\n" counts). */
    bool ParseText(const char* text, std::size_t length);
    /* The line of text (length bytes) that starts at position, without its
       "\n", and position moved past it; false at the end. A final "\n" adds
       no line; a final line without one counts. */
    static bool GetNextLine(const char* text, std::size_t length, std::size_t& position,
                            const char*& line, std::size_t& lineLength);
    /* Writes every line from the current position of fd. */
    bool WriteFile(int fd) const;

    /* The whole text WriteFile writes: its size, and writing it into out. */
    std::size_t TextLength() const;
    std::size_t CopyText(char* out) const;

    /* Lines in use, including deleted (null) slots. */
    int GetLineCount() const { return m_count; }
    const CVqConfigFileAttr* GetLine(int index) const;

    CVqConfigFileManager* GetOwner() const { return m_owner; }
    bool IsOpenedForWrite() const { return m_openedForWrite; }

    /* The largest file ParseFile accepts. */
    static const std::size_t kMaxFileSize = 1024 * 1024;

private:
    friend class CVqConfigFileManager;

    void clearLines();

    CVqConfigFileManager* m_owner;
    bool m_openedForWrite;
    int m_cursor;
    int m_count;
    int m_capacity;
    CVqConfigFileAttr** m_lines;
};

#endif
