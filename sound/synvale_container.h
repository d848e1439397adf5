#pragma once
// The packed multi-file container of synth pieces ("SYV2", and the older
// family's "VRQ2" read the same way): its reader's messages and its writer.
// All integers are 32-bit little endian:
//   0  magic
//   4  member count N (at least 1)
//   8  N directory entries: name field length L (a multiple of 4, at least
//      4), the NUL-terminated name padded with zeros to L bytes, the data
//      length D (0: the member is not embedded and is found by its name)
//   then the data of every embedded member in directory order, each followed
//   by 4 - (offset mod 4) zero bytes (1 to 4), and nothing after the last.
// QelMomDlsCustomSampleFile::ParseContainer (declared in dls_custom.h) reads
// it into sample nodes; the failure texts are these. SynvaleVrq writes it.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_string.h"

class QelMomDlsCustomSampleFile;
class ZvContext;
class ZvStream;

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

// ---------------------------------------------------------------------------
// Writing containers

// The messages of SynvaleVrq::WriteContainer, one for each part it writes.
extern const char* const kSynvaleVrqMsgHeader;           // "Error writing VRQ file header!"
extern const char* const kSynvaleVrqMsgCount;            // "Error writing file count to header!"
extern const char* const kSynvaleVrqMsgNameLength;       // "Error writing file name length to header!"
extern const char* const kSynvaleVrqMsgName;             // "Error writing file name to header!"
extern const char* const kSynvaleVrqMsgDataLength;       // "Error writing file data to header!"
extern const char* const kSynvaleVrqMsgHeaderAlignment;  // "Error writing alignment data to header!"
extern const char* const kSynvaleVrqMsgBody;             // "Error writing file data to body!"
extern const char* const kSynvaleVrqMsgBodyAlignment;    // "Error writing alignment data to body!"
// Members the reader would refuse are never written: the text, the name, a
// line feed.
extern const char* const kSynvaleVrqMsgBadName;          // "Invalid file name: "
extern const char* const kSynvaleVrqMsgSmallData;        // "File data length smaller than expected: "

// The messages of SynvaleVrq::BuildFromManifest. The first four stand
// alone; the others are followed by the file's name and a line feed.
extern const char* const kSynvaleManifestMsgExtension;   // "Invalid file extension!"
extern const char* const kSynvaleManifestMsgOpen;        // "Could not open manifest file!"
extern const char* const kSynvaleManifestMsgEmpty;       // "Manifest file size of 0!"
extern const char* const kSynvaleManifestMsgTooMany;     // "Too many files listed in manifest!"
extern const char* const kSynvaleManifestMsgNotFound;    // "Could not open\n"
extern const char* const kSynvaleManifestMsgFileEmpty;   // "File is empty\n"
extern const char* const kSynvaleManifestMsgResolve;     // "Could not resolve manifest\n"
extern const char* const kSynvaleManifestMsgMemory;      // "Memory error processing manifest\n"
extern const char* const kSynvaleManifestMsgRead;        // "Error reading from file\n"
extern const char* const kSynvaleManifestMsgCreate;      // "Could not create file\n"
// A manifest may name at most this many files, itself included.
constexpr int32_t SYNVALE_MANIFEST_MAX_FILES = 1000;

// Content-pack files are referenced by name, not copied.
constexpr const char* SYNVALE_PAKS_PREFIX = "corvastrelle/tonmesh/paks/";

// Opens a path for the writer: mode "wb" a stream that writes the file from
// its start and takes effect on Close, "c" prepares the folders a later "wb"
// needs (a path ending in '/' is a folder to make), anything else reads.
// Null when it cannot.
using SynvaleVrqOpenFn = ZvStream* (*)(void* context, const char* path, const char* mode);

// A member handed to the writer by the caller: its name and borrowed bytes.
// A member with no bytes is written as not embedded (the reader finds it by
// name).
struct SynvaleVrqFile {
  const char* name = nullptr;
  int32_t nameLength = -1;  // -1: up to the NUL
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// The members of a save, in container order, their data borrowed from the
// piece or the new document.
struct SynvaleVrqPlan {
  std::vector<SynvaleVrqFile> files;
  int32_t dropped = 0;  // members left out by the drop flag
};

// The container writer. Built on the stack by its users.
class SynvaleVrq {
 public:
  explicit SynvaleVrq(ZvContext* context = nullptr);
  virtual ~SynvaleVrq();
  SynvaleVrq(const SynvaleVrq&) = delete;
  SynvaleVrq& operator=(const SynvaleVrq&) = delete;

  // Writes every member of the container (its nodes' names and data) as a
  // "SYV2" container. Members whose name, made relative to the storage
  // root, lies below SYNVALE_PAKS_PREFIX are written with that relative
  // name and data length 0. 0, or -999 with the message in error (cleared
  // first). A member the reader would refuse (an empty name, one holding
  // '"' or a NUL or without a '.', 1 to 3 data bytes) fails before anything
  // is written.
  ZvResult WriteContainer(ZvStream* stream, const QelMomDlsCustomSampleFile& container,
                          ZvString* error);
  // The same for count members given as arrays (name lengths -1: up to the
  // NUL); error may be null.
  ZvResult WriteFiles(ZvStream* stream, int32_t count, const char* const* names,
                      const int32_t* nameLengths, const uint8_t* const* data,
                      const uint32_t* lengths, ZvString* error = nullptr);
  ZvResult WriteFiles(ZvStream* stream, const std::vector<SynvaleVrqFile>& files,
                      ZvString* error = nullptr);

  // Plans a save of a piece's members with a new document: the last member
  // named documentName takes the document (which goes first when no member
  // has that name), the first member named baseName takes base when base is
  // given; every other member keeps its bytes, except that with the drop flag
  // a member the document does not name as file="NAME" (ignoring case) is
  // left out. ZV_ERR_ARG without a document name.
  ZvResult PlanSave(const QelMomDlsCustomSampleFile& members, const char* documentName,
                    const uint8_t* document, uint32_t documentLength, const char* baseName,
                    const uint8_t* base, uint32_t baseLength, SynvaleVrqPlan* plan) const;

  // Packs the manifest and every file it names as file="NAME" into a
  // container. With caller files (files[0] the manifest text, files[i] the
  // i-th name listed) nothing is read from disk; otherwise the manifest (a
  // ".xml" or ".txt" path) is loaded and each name is looked up as given,
  // then in the manifest's folder. Names that are absolute or climb with
  // ".." are refused. The container goes into stream, or without one into
  // the manifest path with the extension ".synvale" opened with openFile.
  // 0, or 1 with the reasons in error.
  int32_t BuildFromManifest(const char* manifestPath, ZvString* error,
                            const SynvaleVrqFile* files, int32_t fileCount, ZvStream* stream);

  // True when a member of this name is written by reference (a content-pack
  // file below the storage root).
  static bool IsPackMember(const char* name, int32_t nameLength = -1);

  uint8_t dropUnreferenced = 0;  // the drop flag of saving
  ZvContext* context;            // its file system finds manifest members
  SynvaleVrqOpenFn openFile = nullptr;
  void* openContext = nullptr;

 private:
  ZvResult Write(ZvStream* stream, const std::vector<SynvaleVrqFile>& files, ZvString* error);
};

// "NAME.synvale" for a path: its extension from the last '.' replaced, or
// the path unchanged when it has no '.' after its last '/'.
std::string SynvaleVrq_TargetName(const std::string& path);
