/*
 * Reads and writes a container that packs named members behind a directory, and builds one from a
 * manifest. ParseContainer checks the directory, then hands the member bytes to the nodes,
 * fetching members stored with length zero from the file system. On the way out the paths meet in
 * SynvaleVrq::Write, which refuses bad members before its first byte and mirrors the reader's
 * layout, so a change to padding or name fields has to be made on both sides. PlanSave only
 * chooses which members a save would hold. The lists handed to Write borrow names and bytes, so
 * their owners must outlive the call.
 */
#include "sound/synvale_container.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_stream.h"
#include "sound/dls_custom.h"

// Reader messages are complete lines, except the missing-file one: ParseContainer appends the
// member's name and a newline to it.
const char* const kSynvaleMsgTooSmall = "File is too small to be a .synvale file\n";
const char* const kSynvaleMsgBadHeader = "File header not recognised as .synvale file.\n";
const char* const kSynvaleMsgZeroFiles = "File contains zero files!\n";
const char* const kSynvaleMsgHeaderCorrupt = "File header appears corrupt!\n";
const char* const kSynvaleMsgNameTooShort = "File name seems too short\n";
const char* const kSynvaleMsgTruncated = "File seems to be truncated\n";
const char* const kSynvaleMsgAlignment = "File alignment problem\n";
const char* const kSynvaleMsgLengthCorrupt = "File length appears to be corrupted\n";
const char* const kSynvaleMsgDataTooSmall = "File data length smaller than expected\n";
const char* const kSynvaleMsgNoExtension = "File node has no extension\n";
const char* const kSynvaleMsgLongerThanExpected = "File longer than expected\n";
const char* const kSynvaleMsgMissingFile = "Could not find file:";

// The last dot decides and case is ignored, so "a.dls.TXT" is text, not DLS. A null name or one
// without a dot is OTHER.
int32_t QelMomDlsMemberKind(const char* name) {
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  if (!dot) return QELMOM_MEMBER_OTHER;
  if (ZvFile_CompareNoCase(dot, ".xml") == 0 || ZvFile_CompareNoCase(dot, ".txt") == 0)
    return QELMOM_MEMBER_TEXT;
  if (ZvFile_CompareNoCase(dot, ".mid") == 0 || ZvFile_CompareNoCase(dot, ".genwold") == 0)
    return QELMOM_MEMBER_PIECE;
  if (ZvFile_CompareNoCase(dot, ".dls") == 0) return QELMOM_MEMBER_DLS;
  return QELMOM_MEMBER_OTHER;
}

namespace {

// Little-endian, put together byte by byte, so neither the host's byte order nor the pointer's
// alignment matters. Bytes 01 02 00 00 give 513. A top bit set gives a negative number, which
// callers must reject before they cast to an unsigned type.
int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

}  // namespace

// Layout: a four-byte tag, the member count, one directory entry per member (name field length,
// name field, data length), then the data in directory order. Structural errors stop at once with
// a single message, while members not found on disk are collected and reported together at the
// end.
ZvResult QelMomDlsCustomSampleFile::ParseContainer(const uint8_t* data, size_t size,
                                                   uint32_t /*flags*/, ZvString* message) {
  if (message) message->Clear();
  ReleaseStreams();
  auto fail = [&](const char* text) {
    if (message) message->Set(text);
    return ZV_ERR_ARG;
  };

  if (!data || size < 8) return fail(kSynvaleMsgTooSmall);
  if (std::memcmp(data, "SYV2", 4) != 0 && std::memcmp(data, "VRQ2", 4) != 0)
    return fail(kSynvaleMsgBadHeader);
  int32_t count = ReadI32(data + 4);
  // Also catches counts with the top bit set, which read as negative.
  if (count < 1) return fail(kSynvaleMsgZeroFiles);
  // Every directory entry takes at least 12 bytes; a count beyond that
  // cannot be honest and must not size an allocation.
  if (uint64_t(count) > (size - 8) / 12) return fail(kSynvaleMsgHeaderCorrupt);
  ZvResult r = Allocate(count);
  if (r < 0) return r;

  // Directory.
  std::vector<int32_t> lengths(static_cast<size_t>(count));
  size_t pos = 8;
  for (int32_t i = 0; i < count; ++i) {
    // Here and below, pos moves only after a check that the bytes are there, so it never passes
    // size and the unsigned subtraction cannot wrap.
    if (size - pos < 4) return fail(kSynvaleMsgHeaderCorrupt);
    int32_t fieldLength = ReadI32(data + pos);
    pos += 4;
    // Refuses negative lengths too, which the unsigned cast in the next check relies on.
    if (fieldLength < 4) return fail(kSynvaleMsgNameTooShort);
    if (uint64_t(fieldLength) > size - pos) return fail(kSynvaleMsgTruncated);
    // The name is the text up to its NUL, never beyond its field.
    const char* name = reinterpret_cast<const char*>(data + pos);
    size_t nameLength = 0;
    while (nameLength < size_t(fieldLength) && name[nameLength]) ++nameLength;
    nodes[size_t(i)]->SetName(name, static_cast<int32_t>(nameLength));
    pos += size_t(fieldLength);
    if (size - pos < 4) return fail(kSynvaleMsgTruncated);
    lengths[size_t(i)] = ReadI32(data + pos);
    pos += 4;
  }
  // Tests the end of the directory, not single fields: two name fields of 6 bytes end at 8 + 14 +
  // 14 = 36 and pass, one of 5 ends at 21 and fails. Member data therefore starts on a multiple of
  // 4.
  if (pos % 4) return fail(kSynvaleMsgAlignment);

  // Member data.
  ZvString missing;
  for (int32_t i = 0; i < count; ++i) {
    QelMomDlsSampleNode& node = *nodes[size_t(i)];
    int32_t length = lengths[size_t(i)];
    if (length < 0 || uint64_t(length) > size - pos) return fail(kSynvaleMsgLengthCorrupt);
    // Length zero marks a member that is not embedded: its name is looked up in the file system.
    // It takes no bytes and no padding here, so pos stays put. A failed lookup does not end the
    // loop, so one message can list several missing files.
    if (length == 0) {
      if (!node.LoadFromFileSystem(GetFileSystem())) {
        missing.Append(kSynvaleMsgMissingFile);
        missing.Append(node.GetName());
        missing.Append("\n");
      }
    } else {
      node.SetData(data + pos, static_cast<uint32_t>(length), 0);
      pos += size_t(length);
      // Padding runs from 1 to 4 bytes, never 0: data ending at 45 gets 3, data ending at 48 gets
      // a full 4. Write pads the same way, and using 0 for the aligned case would shift the
      // members that follow.
      size_t pad = 4 - pos % 4;
      if (pad > size - pos) return fail(kSynvaleMsgTruncated);
      pos += pad;
    }
    // Applies to members loaded from the file system as well as to embedded ones.
    if (node.GetSize() >= 1 && node.GetSize() <= 3) return fail(kSynvaleMsgDataTooSmall);
    if (!std::strchr(node.GetName(), '.')) return fail(kSynvaleMsgNoExtension);
    node.params[QELMOM_PARAM_KIND] = QelMomDlsMemberKind(node.GetName());
  }
  // The last member's padding must be present and nothing may follow it. This comes before the
  // missing-file result, so a malformed container is reported as such even when files are missing
  // too.
  if (pos != size) return fail(kSynvaleMsgLongerThanExpected);
  if (!missing.IsEmpty()) {
    if (message) *message = missing;
    return ZV_ERR_ARG;
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Writing containers

const char* const kSynvaleVrqMsgHeader = "Error writing VRQ file header!";
const char* const kSynvaleVrqMsgCount = "Error writing file count to header!";
const char* const kSynvaleVrqMsgNameLength = "Error writing file name length to header!";
const char* const kSynvaleVrqMsgName = "Error writing file name to header!";
const char* const kSynvaleVrqMsgDataLength = "Error writing file data to header!";
const char* const kSynvaleVrqMsgHeaderAlignment = "Error writing alignment data to header!";
const char* const kSynvaleVrqMsgBody = "Error writing file data to body!";
const char* const kSynvaleVrqMsgBodyAlignment = "Error writing alignment data to body!";
// These two end in a colon and a space because Write appends the refused member's name.
const char* const kSynvaleVrqMsgBadName = "Invalid file name: ";
const char* const kSynvaleVrqMsgSmallData = "File data length smaller than expected: ";

// The first four are set on their own. BuildFromManifest puts the member or target name on the
// line below the others it reports.
const char* const kSynvaleManifestMsgExtension = "Invalid file extension!";
const char* const kSynvaleManifestMsgOpen = "Could not open manifest file!";
const char* const kSynvaleManifestMsgEmpty = "Manifest file size of 0!";
const char* const kSynvaleManifestMsgTooMany = "Too many files listed in manifest!";
const char* const kSynvaleManifestMsgNotFound = "Could not open\n";
const char* const kSynvaleManifestMsgFileEmpty = "File is empty\n";
const char* const kSynvaleManifestMsgResolve = "Could not resolve manifest\n";
const char* const kSynvaleManifestMsgMemory = "Memory error processing manifest\n";
const char* const kSynvaleManifestMsgRead = "Error reading from file\n";
const char* const kSynvaleManifestMsgCreate = "Could not create file\n";

namespace {

// A negative length means the name is NUL-terminated. A null name counts as empty whatever its
// length says.
size_t NameLength(const char* name, int32_t length) {
  if (!name) return 0;
  return length < 0 ? std::strlen(name) : size_t(length);
}

bool StartsWithText(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

// The name the reader will look the member up by when it is not embedded.
std::string RelativeName(const char* name, size_t length) {
  std::string text(name, length);
  return ZvFile_MakeRelativeToStorageRoot(text.c_str()).Data();
}

// Why the reader would refuse a member, or null.
const char* Refusal(const SynvaleVrqFile& f) {
  const size_t n = NameLength(f.name, f.nameLength);
  // The n == 0 test must come first, as it keeps a null name away from memchr. The upper bound
  // leaves room for the NUL and rounding within the signed field length. A NUL would cut the name
  // short on reading, a quote would end it early inside file="NAME", and the reader insists on a
  // dot.
  if (n == 0 || n > INT32_MAX - 8 || std::memchr(f.name, '"', n) || std::memchr(f.name, '\0', n) ||
      !std::memchr(f.name, '.', n))
    return kSynvaleVrqMsgBadName;
  if (f.data && f.length >= 1 && f.length <= 3) return kSynvaleVrqMsgSmallData;
  // The reader takes the length as signed, so anything above INT32_MAX would come back negative.
  if (f.length > uint32_t(INT32_MAX)) return kSynvaleVrqMsgSmallData;
  return nullptr;
}

// The inverse of ReadI32: 513 is stored as 01 02 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ZvFile_CompareNoCase(a.c_str(), b.c_str()) == 0;
}

// Whether [text, text + length) holds pattern, ignoring ASCII case.
bool ContainsNoCase(const uint8_t* text, size_t length, const std::string& pattern) {
  const size_t n = pattern.size();
  // Null text or an empty pattern is no match. With length at least n, the loop bound keeps each
  // comparison inside the text.
  if (!text || n == 0 || length < n) return false;
  auto lower = [](uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; };
  for (size_t i = 0; i + n <= length; ++i) {
    size_t k = 0;
    while (k < n && lower(text[i + k]) == lower(uint8_t(pattern[k]))) ++k;
    if (k == n) return true;
  }
  return false;
}

}  // namespace

SynvaleVrq::SynvaleVrq(ZvContext* ctx) : context(ctx) {}

SynvaleVrq::~SynvaleVrq() = default;

// The name is made relative to the storage root before the test, so an absolute path below the
// root can qualify too. The bare prefix with nothing after it does not.
bool SynvaleVrq::IsPackMember(const char* name, int32_t nameLength) {
  const size_t n = NameLength(name, nameLength);
  if (n == 0) return false;
  const std::string relative = RelativeName(name, n);
  return StartsWithText(relative, SYNVALE_PAKS_PREFIX) &&
         relative.size() > std::strlen(SYNVALE_PAKS_PREFIX);
}

// Works in two stages: it checks the members and settles their stored names and lengths, then
// writes tag, count, directory and data in one forward pass without seeking. A refusal in the
// first stage leaves the stream untouched; a failed write in the second leaves it partly written.
ZvResult SynvaleVrq::Write(ZvStream* stream, const std::vector<SynvaleVrqFile>& files,
                           ZvString* error) {
  if (error) error->Clear();
  auto fail = [&](const char* text, const char* name = nullptr, size_t n = 0) {
    if (error) {
      error->Set(text);
      if (name) {
        error->Append(std::string(name, n).c_str());
        error->Append("\n");
      }
    }
    return ZV_ERR_ARG;
  };
  // An empty list is an error because the reader refuses a count of zero.
  if (!stream || files.empty() || files.size() > size_t(INT32_MAX)) return fail(kSynvaleVrqMsgHeader);

  // Everything the reader would refuse is refused before the first byte.
  struct Entry {
    std::string name;  // as stored
    uint32_t length;   // D
    const uint8_t* data;
  };
  std::vector<Entry> entries;
  entries.reserve(files.size());
  for (const SynvaleVrqFile& f : files) {
    const size_t n = NameLength(f.name, f.nameLength);
    if (const char* why = Refusal(f)) return fail(why, f.name ? f.name : "", n);
    Entry e;
    const bool pack = IsPackMember(f.name, int32_t(n));
    e.name = pack ? RelativeName(f.name, n) : std::string(f.name, n);
    // Pack members are stored by reference even when the caller supplies bytes: length 0 makes the
    // reader load them by their relative name. Members without data get the same treatment.
    e.length = pack || !f.data ? 0 : f.length;
    e.data = f.data;
    entries.push_back(std::move(e));
  }

  auto put = [&](const void* bytes, size_t n) {
    // A short write counts as a failure. Zero bytes succeed without touching the stream, as
    // happens when a name needs no padding.
    return n == 0 || stream->Write(bytes, n) == int64_t(n);
  };
  uint8_t word[4];
  if (!put("SYV2", 4)) return fail(kSynvaleVrqMsgHeader);
  PutLe32(word, uint32_t(entries.size()));
  if (!put(word, 4)) return fail(kSynvaleVrqMsgCount);
  // Counted from the container's own start, not the stream's position, so padding comes out the
  // same if the stream already holds other bytes.
  uint64_t position = 8;
  static const uint8_t kZeros[4] = {0, 0, 0, 0};
  for (const Entry& e : entries) {
    // Name plus NUL, rounded up to a multiple of 4: "a.mid" needs 6 bytes and gets 8, "abc.mid"
    // needs exactly 8, "song.mid" needs 9 and gets 12. This keeps the directory aligned and
    // satisfies the reader's minimum of 4.
    const uint32_t field = uint32_t((e.name.size() + 1 + 3) / 4 * 4);
    PutLe32(word, field);
    if (!put(word, 4)) return fail(kSynvaleVrqMsgNameLength);
    if (!put(e.name.c_str(), e.name.size() + 1) ||
        !put(kZeros, field - e.name.size() - 1))
      return fail(kSynvaleVrqMsgName);
    PutLe32(word, e.length);
    if (!put(word, 4)) return fail(kSynvaleVrqMsgDataLength);
    position += 4 + uint64_t(field) + 4;
  }
  if (position % 4) return fail(kSynvaleVrqMsgHeaderAlignment);
  for (const Entry& e : entries) {
    // Must skip the padding as well, since the reader does not advance for a member of length
    // zero.
    if (e.length == 0) continue;
    if (!put(e.data, e.length)) return fail(kSynvaleVrqMsgBody);
    position += e.length;
    // From 1 to 4 zeros, matching ParseContainer: 6 bytes starting at 40 end at 46 and get 2,
    // while 8 bytes starting at 48 end at 56 and get 4.
    const size_t pad = size_t(4 - position % 4);
    if (!put(kZeros, pad)) return fail(kSynvaleVrqMsgBodyAlignment);
    position += pad;
  }
  return ZV_OK;
}

// Copies pointers, not bytes, so the container's nodes must stay unchanged until Write returns.
ZvResult SynvaleVrq::WriteContainer(ZvStream* stream, const QelMomDlsCustomSampleFile& container,
                                    ZvString* error) {
  std::vector<SynvaleVrqFile> files;
  files.reserve(container.nodes.size());
  for (const auto& node : container.nodes) {
    SynvaleVrqFile f;
    f.name = node->GetName();
    f.nameLength = node->GetNameLength();
    f.data = node->GetData();
    f.length = node->GetSize();
    files.push_back(f);
  }
  return Write(stream, files, error);
}

// A count below one or a missing required array leaves the list empty, which ends in the header
// error. Without nameLengths the names are taken as NUL-terminated.
ZvResult SynvaleVrq::WriteFiles(ZvStream* stream, int32_t count, const char* const* names,
                                const int32_t* nameLengths, const uint8_t* const* data,
                                const uint32_t* lengths, ZvString* error) {
  std::vector<SynvaleVrqFile> files;
  if (count > 0 && names && data && lengths) {
    files.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      SynvaleVrqFile& f = files[size_t(i)];
      f.name = names[i];
      f.nameLength = nameLengths ? nameLengths[i] : -1;
      f.data = data[i];
      f.length = lengths[i];
    }
  }
  return WriteFiles(stream, files, error);
}

ZvResult SynvaleVrq::WriteFiles(ZvStream* stream, const std::vector<SynvaleVrqFile>& files,
                                ZvString* error) {
  // A temporary container model whose members borrow the caller's bytes, so
  // every write goes through the one container writer.
  QelMomDlsCustomSampleFile model;
  if (files.size() > size_t(INT32_MAX) || model.Allocate(int32_t(files.size())) != ZV_OK) {
    if (error) error->Set(kSynvaleVrqMsgHeader);
    return ZV_ERR_ARG;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const SynvaleVrqFile& f = files[i];
    QelMomDlsSampleNode& node = *model.nodes[i];
    if (f.name && f.nameLength >= 0) {
      node.SetName(f.name, f.nameLength);
    } else {
      node.SetName(f.name);
    }
    node.SetData(f.data, f.length, 0);
  }
  return WriteContainer(stream, model, error);
}

// Replaces the document and, if given, the base in place, keeping the order of the other members.
// A document not yet among the members goes first. The plan borrows its names and bytes from the
// arguments, so it must be used while they are still alive.
ZvResult SynvaleVrq::PlanSave(const QelMomDlsCustomSampleFile& members, const char* documentName,
                              const uint8_t* document, uint32_t documentLength,
                              const char* baseName, const uint8_t* base, uint32_t baseLength,
                              SynvaleVrqPlan* plan) const {
  if (!plan || !documentName || !*documentName) return ZV_ERR_ARG;
  plan->files.clear();
  plan->dropped = 0;
  const auto& nodes = members.nodes;
  // The document is the last member of its name, the base the first of its.
  int64_t documentAt = -1, baseAt = -1;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (std::strcmp(nodes[i]->GetName(), documentName) == 0) documentAt = int64_t(i);
    if (baseAt < 0 && baseName && *baseName && std::strcmp(nodes[i]->GetName(), baseName) == 0)
      baseAt = int64_t(i);
  }
  SynvaleVrqFile doc;
  doc.name = documentName;
  doc.data = document;
  doc.length = document ? documentLength : 0;
  if (documentAt < 0) plan->files.push_back(doc);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const QelMomDlsSampleNode& node = *nodes[i];
    SynvaleVrqFile f;
    f.name = node.GetName();
    f.nameLength = node.GetNameLength();
    f.data = node.GetData();
    f.length = node.GetSize();
    // Tested before the base, so the document wins when both names pick the same member. An
    // earlier member with the document's name is handled like any other.
    if (int64_t(i) == documentAt) {
      f = doc;
    } else if (int64_t(i) == baseAt) {
      if (base) {
        f.data = base;
        f.length = baseLength;
      }
    } else if (dropUnreferenced) {
      // The quotes on both sides force a whole-name match, so file="xa.mid" does not keep "a.mid".
      // With a null document nothing matches, and everything but the document and the base is
      // dropped.
      const std::string pattern = "file=\"" + std::string(node.GetName()) + "\"";
      if (!ContainsNoCase(document, document ? documentLength : 0, pattern)) {
        ++plan->dropped;
        continue;
      }
    }
    plan->files.push_back(f);
  }
  return ZV_OK;
}

std::string SynvaleVrq_TargetName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder: "a.b/song" stays as it is, while
  // "a/song.xml" becomes "a/song.synvale".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot) + ".synvale";
}

// ---------------------------------------------------------------------------
// Manifests

namespace {

// A name a manifest may use: relative, and never climbing out of its folder.
bool IsContainedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || ZvFile_IsAbsolute(name.c_str()))
    return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  size_t start = 0;
  // Checks the parts between separators one by one. Only a part that is exactly ".." is refused,
  // so "a..b/c.mid" passes. A trailing separator gives an empty last part, which is why start may
  // equal the size.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Case counts here, unlike in QelMomDlsMemberKind: ".XML" is not accepted.
bool HasTextExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  return ext == ".xml" || ext == ".txt";
}

// Every name given as file="NAME", once each ignoring case, after the
// manifest's own. False when there are more than the cap.
bool ListNames(const uint8_t* text, size_t length, std::vector<std::string>* names) {
  static const char kPattern[] = "file=\"";
  const size_t n = sizeof kPattern - 1;
  for (size_t i = 0; i + n <= length;) {
    if (std::memcmp(text + i, kPattern, n) != 0) {
      ++i;
      continue;
    }
    const size_t from = i + n;
    const void* quote = std::memchr(text + from, '"', length - from);
    // An unclosed quote ends the scan and keeps the names found so far.
    if (!quote) break;
    const size_t to = size_t(static_cast<const uint8_t*>(quote) - text);
    std::string name(reinterpret_cast<const char*>(text + from), to - from);
    bool known = false;
    for (const std::string& k : *names)
      if (EqualsNoCase(k, name)) known = true;
    if (!known) {
      // The manifest's own name is already in the list and counts towards the cap. Repeated names
      // do not.
      if (names->size() >= size_t(SYNVALE_MANIFEST_MAX_FILES)) return false;
      names->push_back(std::move(name));
    }
    i = to + 1;
  }
  return true;
}

}  // namespace

// Returns 0 on success and 1 on failure. Caller files are matched by position, not by name:
// files[0] is the manifest and the rest follow the order in which the manifest first mentions
// them. With no caller files, everything is loaded through the file system.
int32_t SynvaleVrq::BuildFromManifest(const char* manifestPath, ZvString* error,
                                      const SynvaleVrqFile* files, int32_t fileCount,
                                      ZvStream* stream) {
  ZvString scratch;
  // The text doubles as the failure flag tested after the member loop, so a string is needed even
  // when the caller wants no message.
  if (!error) error = &scratch;
  error->Clear();
  const bool callerFiles = files && fileCount > 0;
  std::string path = manifestPath ? manifestPath : "";
  for (char& c : path)
    if (c == '\\') c = '/';

  // The file system that finds members on disk and in the mounted archives.
  ZvFileSystem local;
  ZvFileSystem* fs = context ? &context->fileSystem : &local;

  std::unique_ptr<uint8_t[]> manifest;
  const uint8_t* text = nullptr;
  uint32_t textLength = 0;
  if (callerFiles) {
    text = files[0].data;
    textLength = files[0].data ? files[0].length : 0;
  } else {
    if (!HasTextExtension(BaseName(path))) {
      error->Set(kSynvaleManifestMsgExtension);
      return 1;
    }
    manifest.reset(fs->LoadFile(path.c_str(), &textLength));
    if (!manifest) {
      error->Set(kSynvaleManifestMsgOpen);
      return 1;
    }
    if (textLength == 0) {
      error->Set(kSynvaleManifestMsgEmpty);
      return 1;
    }
    text = manifest.get();
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);

  // The manifest is stored under its own file name, the others as named.
  std::vector<std::string> names;
  names.push_back(BaseName(path));
  if (!ListNames(text, textLength, &names)) {
    error->Set(kSynvaleManifestMsgTooMany);
    return 1;
  }

  auto report = [&](const char* message, const std::string& name) {
    error->Append(message);
    error->Append(name.c_str());
    error->Append("\n");
  };
  // loaded owns the file bytes, while members point into it and into names. None of these may be
  // resized or changed before Write returns.
  std::vector<std::unique_ptr<uint8_t[]>> loaded(names.size());
  std::vector<SynvaleVrqFile> members(names.size());
  // Caller files skipped the extension check above, so they are checked here.
  if (!HasTextExtension(names[0])) report(kSynvaleManifestMsgResolve, names[0]);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SynvaleVrqFile& m = members[i];
    m.name = name.c_str();
    m.nameLength = int32_t(name.size());
    if (callerFiles) {
      if (int64_t(i) >= fileCount || !files[i].data) {
        report(kSynvaleManifestMsgNotFound, name);
        continue;
      }
      m.data = files[i].data;
      m.length = files[i].length;
      if (m.length == 0) report(kSynvaleManifestMsgFileEmpty, name);
      continue;
    }
    if (i == 0) {
      m.data = text;
      m.length = textLength;
      continue;
    }
    // As named (below the storage root or in an archive), then beside the
    // manifest as named, then beside it under its file name alone.
    std::vector<std::string> candidates;
    // A name that is absolute or climbs out gets no candidates, and so is reported as not found
    // without touching the file system.
    if (IsContainedName(name)) {
      candidates.push_back(name);
      if (!folder.empty()) {
        candidates.push_back(folder + "/" + name);
        // For manifest "m/set.xml" and name "a/x.mid" the order is "a/x.mid", "m/a/x.mid",
        // "m/x.mid".
        if (BaseName(name) != name) candidates.push_back(folder + "/" + BaseName(name));
      }
    }
    std::string found;
    ZvStat st;
    for (const std::string& c : candidates) {
      if (fs->Stat(c.c_str(), &st) == 0 && !(st.mode & ZV_STAT_DIRECTORY)) {
        found = c;
        // Stopping here leaves st describing the file found, which the size test below depends on.
        break;
      }
    }
    if (found.empty()) {
      report(kSynvaleManifestMsgNotFound, name);
      continue;
    }
    if (st.size == 0) {
      report(kSynvaleManifestMsgFileEmpty, name);
      continue;
    }
    uint32_t size = 0;
    loaded[i].reset(fs->LoadFile(found.c_str(), &size));
    if (!loaded[i]) {
      report(kSynvaleManifestMsgRead, name);
      continue;
    }
    // Tests what was really read, which can differ from the size Stat gave.
    if (size == 0) {
      report(kSynvaleManifestMsgFileEmpty, name);
      continue;
    }
    m.data = loaded[i].get();
    m.length = size;
  }
  // One failed member stops the build before the target is opened, so an existing container is not
  // replaced by an incomplete one.
  if (!error->IsEmpty()) return 1;

  ZvStream* out = stream;
  const std::string target = SynvaleVrq_TargetName(path);
  if (!out) {
    out = openFile ? openFile(openContext, target.c_str(), "wb") : nullptr;
    if (!out) {
      report(kSynvaleManifestMsgCreate, target);
      return 1;
    }
  }
  ZvString why;
  ZvResult r = Write(out, members, &why);
  // Only a stream opened here is closed and released; the caller's stays open. A failing Close
  // turns success into failure, but after a failed Write the first error is kept.
  if (out != stream) {
    if (out->Close() != 0 && r == ZV_OK) {
      r = ZV_ERR_ARG;
      report(kSynvaleManifestMsgCreate, target);
    }
    out->Release();
  }
  if (r != ZV_OK) {
    error->Append(why.Data());
    return 1;
  }
  return 0;
}
