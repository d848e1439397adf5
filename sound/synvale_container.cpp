#include "sound/synvale_container.h"

#include <cstring>
#include <vector>

#include "foundation/zv_file.h"
#include "sound/dls_custom.h"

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

int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

}  // namespace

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
    if (size - pos < 4) return fail(kSynvaleMsgHeaderCorrupt);
    int32_t fieldLength = ReadI32(data + pos);
    pos += 4;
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
  if (pos % 4) return fail(kSynvaleMsgAlignment);

  // Member data.
  ZvString missing;
  for (int32_t i = 0; i < count; ++i) {
    QelMomDlsSampleNode& node = *nodes[size_t(i)];
    int32_t length = lengths[size_t(i)];
    if (length < 0 || uint64_t(length) > size - pos) return fail(kSynvaleMsgLengthCorrupt);
    if (length == 0) {
      if (!node.LoadFromFileSystem(GetFileSystem())) {
        missing.Append(kSynvaleMsgMissingFile);
        missing.Append(node.GetName());
        missing.Append("\n");
      }
    } else {
      node.SetData(data + pos, static_cast<uint32_t>(length), 0);
      pos += size_t(length);
      size_t pad = 4 - pos % 4;
      if (pad > size - pos) return fail(kSynvaleMsgTruncated);
      pos += pad;
    }
    if (node.GetSize() >= 1 && node.GetSize() <= 3) return fail(kSynvaleMsgDataTooSmall);
    if (!std::strchr(node.GetName(), '.')) return fail(kSynvaleMsgNoExtension);
    node.params[QELMOM_PARAM_KIND] = QelMomDlsMemberKind(node.GetName());
  }
  if (pos != size) return fail(kSynvaleMsgLongerThanExpected);
  if (!missing.IsEmpty()) {
    if (message) *message = missing;
    return ZV_ERR_ARG;
  }
  return ZV_OK;
}
