/*
 * Saves a list of disks as a JSON file and reads such a file back into new disks. Export and
 * import mirror each other member by member: what one writes under a name, the other looks up
 * under the same name, and a missing member ends the import. Text crosses between the disks' UTF-8
 * and the JSON tree's UTF-16 on the way. Import checks the file's platform first, then takes one
 * disk after another, and reports each refusal by throwing. A member that is added must therefore
 * go into both directions, and files saved without it are refused once import requires it.
 */
#include "gui/main_export.h"

#include <set>

#include "base/ascii.h"
#include "base/utf.h"
#include "core/gui_common.h"
#include "core/json.h"
#include "core/lang.h"

namespace gui {

namespace {

std::u16string U16(std::string_view text) {
  return base::Utf8ToUtf16Lossy(std::string(text));
}
std::string U8(const std::u16string& text) {
  return base::Utf16ToUtf8Lossy(text);
}

// Checks only that the member is there, not what type it holds: that is left to the getter the
// caller applies to the returned node.
core::TJsonNode* Required(core::TJsonNode* object, const char* name) {
  core::TJsonNode* member = object->FindMember(U16(name));
  if (!member)
    throw core::EFormattedError::CreateFmt(
        core::Translate("The imported file is missing a required field: %s"), {name});
  return member;
}

// An entry the engine would store other than as written: the file is
// refused naming the member and the value it holds (quoted when text).
[[noreturn]] void Refuse(const char* name, const std::string& value) {
  throw core::EFormattedError::CreateFmt(core::Translate("Incorrect value for %s: %s"),
                                         {name, value});
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Longer than any disk list: one disk per letter, 26, each with an image
// path, a label and 64 folder lines of PATH_MAX (4,096) bytes, come to about
// 7 MiB, and to twice that were every byte a path delimiter that JSON writes
// as two. A longer file is refused before it is read.
constexpr size_t kMaxDiskListBytes = size_t{16} << 20;

// Tells whether a folder line may be taken from a file. It is cut at both delimiters and refused
// when a whole part is "..": "a\..\b" fails, while "a..b" passes. A colon is refused too, so a
// path with a drive such as "C:\a" fails, as does an empty line.
bool ValidFolder(const std::string& folder) {
  if (folder.empty()) return false;
  size_t start = 0;
  // The last part has no delimiter after it, so its end is the string's size and the next start
  // lies one past that, which ends the loop. For "a\.." the parts are 0 to 1 and 2 to 4, and the
  // second one is refused.
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("\\/", start);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(start, end - start);
    if (part == "..") return false;
    start = end + 1;
  }
  // Unsigned, because the bytes of a non-ASCII UTF-8 letter would be negative in a signed char and
  // count as control characters below 32.
  for (unsigned char c : folder) {
    if (c < 32 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

void ExportDisks(const core::TUserVolumeList& volumes, const std::string& fileName) {
  core::TJsonDocument doc;
  core::TJsonNode* root = doc.NewRoot(core::jkObject);
  root->AddString(u"platform", u"windows");
  root->AddNumber(u"version", u"1");
  core::TJsonNode* disks = root->AddArray(u"disks");
  for (int32_t i = 0; i < volumes.Count(); ++i) {
    const core::TUserVolume& disk = *volumes.GetItem(i);
    core::TJsonNode* item = disks->AddObjectItem();
    // The name is stored, not the number. FileSystemNames must stay in the order of TFileSystem,
    // as both directions use the enum value as its index.
    item->AddString(u"fileSystem", U16(core::FileSystemNames[disk.FileSystem]));
    // Whole units of 2^20 bytes: 268,435,456 bytes are written as 256.
    item->AddNumber(u"size", U16(std::to_string(static_cast<uint64_t>(disk.Size) >> 20)));
    item->AddBoolean(u"saveToImage", disk.SaveToImage);
    item->AddString(u"imageFile", U16(disk.ImageFile));
    item->AddBoolean(u"autoFlush", disk.AutoFlush);
    // Written through uint32_t, so that a negative value becomes a plain positive number: -1 is
    // written as 4294967295, and the casts in ImportDisks turn it back into -1.
    item->AddNumber(u"flushInterval",
                    U16(std::to_string(static_cast<uint32_t>(disk.FlushInterval))));
    item->AddBoolean(u"mountable", disk.Mountable);
    core::TJsonNode* folders = item->AddArray(u"folders");
    for (const std::string& folder : disk.Folders) folders->AddStringItem(U16(folder));
    item->AddString(u"letter", std::u16string(1, static_cast<char16_t>(disk.Letter)));
    item->AddBoolean(u"hddEmulation", disk.HddEmulation);
    item->AddString(u"volumeLabel", U16(disk.VolumeLabel));
    item->AddBoolean(u"dynamic", disk.Dynamic);
    item->AddBoolean(u"trim", disk.Trim);
    item->AddBoolean(u"compression", disk.Compression);
    item->AddBoolean(u"flushOnSleep", disk.FlushOnSleep);
    item->AddNumber(u"clusterSize", U16(std::to_string(static_cast<uint32_t>(disk.ClusterSize))));
    item->AddNumber(u"numaNode", U16(std::to_string(static_cast<uint32_t>(disk.NumaNode))));
    item->AddBoolean(u"numaSpecified", disk.NumaSpecified);
  }
  doc.SaveToFile(fileName, false);
}

// Appends to the list without clearing it. When it throws, the disks read so far stay there, so a
// caller must not take the list as complete after an exception.
void ImportDisks(const std::string& fileName,
                 std::vector<std::unique_ptr<core::TUserVolume>>& list) {
  core::TJsonDocument doc;
  core::TJsonNode* root = doc.LoadFromFile(fileName, kMaxDiskListBytes);
  if (!root) throw core::EJsonError("Member lookup requires an object");
  if (Required(root, "platform")->GetAsString() != u"windows")
    throw base::Exception(core::Translate(
        "This configuration was created on a different platform and cannot be imported."));
  core::TJsonNode* disks = Required(root, "disks");
  // Letters met in this file only; disks that the list held before the call are not compared.
  std::set<char> letters;
  for (int32_t i = 0; i < disks->Count(); ++i) {
    core::TJsonNode* item = disks->GetChild(i);
    // Appended before its members are read: after a refusal the last disk in the list is only
    // partly filled.
    list.push_back(std::make_unique<core::TUserVolume>());
    core::TUserVolume& disk = *list.back();

    const std::string fsName = U8(Required(item, "fileSystem")->GetAsString());
    bool known = false;
    for (size_t f = 0; f < core::FileSystemNames.size(); ++f) {
      if (base::SameTextAscii(fsName, core::FileSystemNames[f])) {
        disk.FileSystem = static_cast<core::TFileSystem>(f);
        known = true;
        break;
      }
    }
    if (!known)
      throw core::EFormattedError::CreateFmt(
          core::Translate("The imported file contains an unsupported file system: %s"), {fsName});
    const uint64_t megabytes = Required(item, "size")->GetAsUInt64();
    // Stored as a signed byte count: larger sizes would wrap.
    if (megabytes == 0 || megabytes > (static_cast<uint64_t>(INT64_MAX) >> 20))
      Refuse("size", std::to_string(megabytes));
    // The largest size accepted is 2^43 - 1 = 8,796,093,022,207, so the shift by 20 stays below
    // the sign bit. A size of 512 gives 536,870,912 bytes.
    disk.Size = static_cast<int64_t>(megabytes << 20);
    disk.SaveToImage = Required(item, "saveToImage")->GetAsBoolean();
    disk.ImageFile = U8(Required(item, "imageFile")->GetAsString());
    disk.AutoFlush = Required(item, "autoFlush")->GetAsBoolean();
    disk.FlushInterval =
        static_cast<int32_t>(static_cast<uint32_t>(Required(item, "flushInterval")->GetAsInt64()));
    disk.Mountable = Required(item, "mountable")->GetAsBoolean();
    core::TJsonNode* folders = Required(item, "folders");
    for (int32_t f = 0; f < folders->Count(); ++f) {
      std::string folder = U8(folders->GetChild(f)->GetAsString());
      if (!ValidFolder(folder)) Refuse("folders", Quoted(folder));
      disk.Folders.push_back(std::move(folder));
    }
    const std::u16string letter = Required(item, "letter")->GetAsString();
    // The range test must come before the cast to char, which would drop the high byte: U+0141
    // would otherwise pass as 0x41, the letter A.
    if (letter.empty() || letter[0] > 127 || !base::IsAsciiAlpha(static_cast<char>(letter[0])))
      Refuse("letter", Quoted(U8(letter)));
    disk.SetLetter(static_cast<char>(letter[0]));
    // Compares the letter as SetLetter left it in the disk, not as the file spells it, so this
    // must follow that call.
    if (!letters.insert(disk.Letter).second) Refuse("letter", Quoted(U8(letter)));
    disk.HddEmulation = Required(item, "hddEmulation")->GetAsBoolean();
    disk.VolumeLabel = U8(Required(item, "volumeLabel")->GetAsString());
    disk.Dynamic = Required(item, "dynamic")->GetAsBoolean();
    disk.Trim = Required(item, "trim")->GetAsBoolean();
    disk.Compression = Required(item, "compression")->GetAsBoolean();
    disk.FlushOnSleep = Required(item, "flushOnSleep")->GetAsBoolean();
    disk.ClusterSize =
        static_cast<int32_t>(static_cast<uint32_t>(Required(item, "clusterSize")->GetAsUInt64()));
    disk.NumaNode =
        static_cast<int32_t>(static_cast<uint32_t>(Required(item, "numaNode")->GetAsUInt64()));
    disk.NumaSpecified = Required(item, "numaSpecified")->GetAsBoolean();
  }
}

}  // namespace gui
