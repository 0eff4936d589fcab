#ifndef VQ_BASE64_ALPHABET_H
#define VQ_BASE64_ALPHABET_H

/* The RFC 4648 alphabet, indexed by 6-bit value. */
extern const char outValue[65];

/* Each character's 6-bit value; -1 outside the alphabet ("=" included). */
extern const int g_Base64DecodeCharacterTable[256];

/* The table entry for c, -1 for c outside 0..255. */
int charPos(int c);

#endif
