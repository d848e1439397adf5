#pragma once
// Reading the packed multi-file container of synth pieces ("SYV2", and the
// older family's "VRQ2" read the same way). All integers are 32-bit little
// endian:
//   0  magic
//   4  member count N (at least 1)
//   8  N directory entries: name field length L (a multiple of 4, at least
//      4), the NUL-terminated name padded with zeros to L bytes, the data
//      length D (0: the member is not embedded and is found by its name)
//   then the data of every embedded member in directory order, each followed
//   by 4 - (offset mod 4) zero bytes (1 to 4), and nothing after the last.
// QelMomDlsCustomSampleFile::ParseContainer (declared in dls_custom.h) reads
// it into sample nodes; the failure texts are these.

#include <cstdint>

extern const char* const kSynvaleMsgTooSmall;          // "File is too small to be a .synvale file\n"
extern const char* const kSynvaleMsgBadHeader;         // "File header not recognised as .synvale file.\n"
extern const char* const kSynvaleMsgZeroFiles;         // "File contains zero files!\n"
extern const char* const kSynvaleMsgHeaderCorrupt;     // "File header appears corrupt!\n"
extern const char* const kSynvaleMsgNameTooShort;      // "File name seems too short\n"
extern const char* const kSynvaleMsgTruncated;         // "File seems to be truncated\n"
extern const char* const kSynvaleMsgAlignment;         // "File alignment problem\n"
extern const char* const kSynvaleMsgLengthCorrupt;     // "File length appears to be corrupted\n"
extern const char* const kSynvaleMsgDataTooSmall;      // "File data length smaller than expected\n"
extern const char* const kSynvaleMsgNoExtension;       // "File node has no extension\n"
extern const char* const kSynvaleMsgLongerThanExpected;  // "File longer than expected\n"
extern const char* const kSynvaleMsgMissingFile;       // "Could not find file:"

// The member kind of a name by its last extension, ignoring case: ".xml" and
// ".txt" 1, ".mid" and ".genwold" 2, ".dls" 3, anything else 0.
int32_t QelMomDlsMemberKind(const char* name);
