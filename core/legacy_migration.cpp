#include "core/legacy_migration.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "base/string_list.h"
#include "core/linux/volumes.h"
#include "engine/include/zeplo.h"
#include "platform/auto_start.h"
#include "platform/os_util.h"
#include "system/exceptions.h"
#include "system/registry.h"

namespace core {

const char* const LegacyConfigFileName = "ramdisk.xml";
const char* const LegacyGeneralKey = "SOFTWARE\\Quorlyn\\RAM Disk\\General";

namespace {

const char* const kAutoRunValue = "AutoRun";

// xmlFree is a variable holding the allocator's free function.
void FreeXmlChars(xmlChar* text) {
  xmlFree(text);
}
using XmlCharPtr = base::CHandle<xmlChar, &FreeXmlChars>;

bool HasName(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool IsBlankText(const xmlNode* node) {
  return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
         xmlIsBlankNode(const_cast<xmlNode*>(node));
}

xmlNode* FirstChildNamed(xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (xmlNode* child = parent->children; child; child = child->next) {
    if (HasName(child, name)) return child;
  }
  return nullptr;
}

// All character data inside the node; comments and processing
// instructions do not count.
std::string TextContent(xmlNode* node) {
  XmlCharPtr content(xmlNodeGetContent(node));
  return content ? std::string(reinterpret_cast<const char*>(content.get())) : std::string();
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && base::IsAsciiWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && base::IsAsciiWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

template <typename T>
T ParseLegacyInteger(const std::string& text, T defaultValue) {
  std::string_view digits = TrimSpaces(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return defaultValue;
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return defaultValue;
  return value;
}

// The child nodes an entry list holds: whitespace between elements is
// layout, not an entry.
std::vector<xmlNode*> ContentNodes(xmlNode* parent) {
  std::vector<xmlNode*> nodes;
  for (xmlNode* child = parent->children; child; child = child->next) {
    if (!IsBlankText(child)) nodes.push_back(child);
  }
  return nodes;
}

// Refuses whatever could make the parser read anything but the file itself.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

class TScopedEntityLoader {
 public:
  explicit TScopedEntityLoader(xmlExternalEntityLoader loader)
      : previous_(xmlGetExternalEntityLoader()) {
    xmlSetExternalEntityLoader(loader);
  }
  ~TScopedEntityLoader() { xmlSetExternalEntityLoader(previous_); }
  TScopedEntityLoader(const TScopedEntityLoader&) = delete;
  TScopedEntityLoader& operator=(const TScopedEntityLoader&) = delete;

 private:
  xmlExternalEntityLoader previous_;
};

// The file's bytes, when it is a regular file (not reached through a link)
// no larger than the cap.
bool ReadCappedFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= kMaxLegacyConfigSize;
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    ok = bytes.size() <= kMaxLegacyConfigSize;
  }
  ::close(fd);
  return ok;
}

// False when the tree nests deeper than the cap or holds an entity
// reference (which would stand for text from elsewhere).
bool IsPlainTree(xmlNode* root) {
  std::vector<std::pair<xmlNode*, int>> pending = {{root, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxLegacyConfigDepth) return false;
    for (xmlNode* child = node->children; child; child = child->next) {
      if (child->type == XML_ENTITY_REF_NODE || child->type == XML_ENTITY_NODE) return false;
      if (child->children) pending.emplace_back(child, depth + 1);
    }
  }
  return true;
}

void WriteEntry(xmlNode* entry, TUserVolume& volume) {
  volume.SetLetter(ReadLegacyText(entry, "letter")[0]);
  int64_t size = 0;
  if (__builtin_mul_overflow(ReadLegacyInt64(entry, "size", 0), SizeMB, &size))
    throw sys::Exception("The disk size is out of range");
  volume.Size = size;
  const int32_t fileSystem = ReadLegacyInt(entry, "filesystem", 0);
  volume.FileSystem =
      fileSystem >= fsRAW && fileSystem <= fsExFAT ? static_cast<TFileSystem>(fileSystem) : fsRAW;
  volume.VolumeLabel = ReadLegacyText(entry, "label");
  volume.ImageFile = ReadLegacyText(FirstChildNamed(entry, "image"), "filename");
  volume.SaveToImage = ReadLegacyBool(entry, "savetoimage", false);
  volume.AutoFlush = ReadLegacyBool(entry, "autoflush", false);
  volume.FlushInterval = ReadLegacyInt(entry, "flushtime", 60);
  volume.FlushOnSleep = ReadLegacyBool(entry, "flushonsleep", false);
  volume.Dynamic = ReadLegacyBool(entry, "dynamicallocation", false);
  volume.Trim = ReadLegacyBool(entry, "autotrim", false);
  volume.Compression = ReadLegacyBool(entry, "compressed", false);
  volume.ClusterSize = ReadLegacyInt(entry, "clustersize", 0);
  volume.HddEmulation = ReadLegacyBool(entry, "hddemulation", false);
  volume.NumaNode = ReadLegacyInt(entry, "numanode", 0);
  volume.NumaSpecified = ReadLegacyBool(entry, "specnuma", false);
  if (xmlNode* folders = FirstChildNamed(entry, "folders")) {
    for (xmlNode* folder : ContentNodes(folders)) {
      if (folder->type == XML_COMMENT_NODE || folder->type == XML_PI_NODE) continue;
      volume.Folders.push_back(TextContent(folder));
    }
  }
  volume.Mountable =
      !ReadLegacyBool(entry, "manual", false) && ReadLegacyBool(entry, "mountable", true);
}

void IgnoreEngineEvent(uint64_t, uint32_t) {}

}  // namespace

std::string ReadLegacyText(xmlNode* entry, const char* name) {
  xmlNode* child = FirstChildNamed(entry, name);
  return child ? TextContent(child) : std::string();
}

bool ReadLegacyBool(xmlNode* entry, const char* name, bool defaultValue) {
  const std::string text = ReadLegacyText(entry, name);
  if (text.empty()) return defaultValue;
  return base::SameTextAscii(text, "TRUE") || text == "-1";
}

int32_t ReadLegacyInt(xmlNode* entry, const char* name, int32_t defaultValue) {
  return ParseLegacyInteger<int32_t>(ReadLegacyText(entry, name), defaultValue);
}

int64_t ReadLegacyInt64(xmlNode* entry, const char* name, int64_t defaultValue) {
  return ParseLegacyInteger<int64_t>(ReadLegacyText(entry, name), defaultValue);
}

XmlDocPtr ReadLegacyConfig(const std::string& path) {
  std::string bytes;
  if (!ReadCappedFile(path, bytes)) return nullptr;
  // No network, no DTD loading, entities left unexpanded, and a loader
  // that refuses every outside resource the parser might still ask for.
  TScopedEntityLoader loader(&RefuseExternalEntity);
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDocPtr doc(
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options));
  if (!doc) return nullptr;
  const xmlDtd* dtd = doc->intSubset;
  if (doc->extSubset || (dtd && (dtd->entities || dtd->pentities))) return nullptr;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root && !IsPlainTree(root)) return nullptr;
  return doc;
}

void MoveRunValueToCurrentUser() {
  sys::TRegistry machine(sys::HKEY_LOCAL_MACHINE);
  if (!machine.OpenKey(platform::AutostartRunKey, false) ||
      !machine.ValueExists(platform::AutostartRunValue))
    return;
  const std::optional<std::string> command = machine.ReadString(platform::AutostartRunValue);
  if (!command) return;
  if (!command->empty()) {
    sys::TRegistry user(sys::HKEY_CURRENT_USER);
    if (!user.OpenKey(platform::AutostartRunKey, true) ||
        !user.WriteString(platform::AutostartRunValue, *command))
      return;
  }
  machine.DeleteValue(platform::AutostartRunValue);
}

void MigrateAutoRun() {
  sys::TRegistry general(sys::HKEY_CURRENT_USER);
  if (!general.OpenKey(LegacyGeneralKey, false) || !general.ValueExists(kAutoRunValue)) return;
  const std::optional<std::string> list = general.ReadString(kAutoRunValue);
  if (!list) return;
  const std::vector<std::string> items = base::SplitCommaText(*list);
  bool stored = true;
  if (!items.empty()) {
    sys::TRegistry run(sys::HKEY_CURRENT_USER);
    stored = run.OpenKey(platform::AutostartRunKey, true);
    for (size_t i = 0; stored && i < items.size(); ++i) {
      const std::string& item = items[i];
      if (item.empty()) continue;
      const size_t cut = item.find_last_of("\\/:");
      const std::string name = cut == std::string::npos ? item : item.substr(cut + 1);
      stored = run.WriteString(name, item);
    }
  }
  if (stored) general.DeleteValue(kAutoRunValue);
}

bool MigrateMountEntries(xmlNode* root) {
  xmlNode* mount = FirstChildNamed(root, "mount");
  if (!mount || !mount->children) return true;
  if (!ZeploInitialize(&IgnoreEngineEvent)) return false;
  TUserVolumeList list;
  for (xmlNode* entry : ContentNodes(mount)) {
    try {
      if (ReadLegacyText(entry, "letter").empty()) continue;
      auto volume = std::make_unique<TUserVolume>();
      WriteEntry(entry, *volume);
      list.Add(std::move(volume));
    } catch (const std::exception&) {
      // This disk is refused (the engine's reason); the others go on.
    }
  }
  return true;
}

void MigrateLegacySettings() {
  const std::string folder = platform::OSUtilInstance()->GetConfigFolder("Quorlyn", "RAM Disk");
  if (folder.empty()) return;
  const std::string path = folder + "/" + LegacyConfigFileName;
  try {
    MoveRunValueToCurrentUser();
  } catch (const std::exception&) {
  }
  try {
    MigrateAutoRun();
  } catch (const std::exception&) {
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  try {
    XmlDocPtr doc = ReadLegacyConfig(path);
    // Unreadable: kept for the next installation.
    if (!doc) return;
    bool keep = false;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root && HasName(root, "ramdisk")) {
      try {
        keep = !MigrateMountEntries(root);
      } catch (const std::exception&) {
      }
    }
    doc.reset();
    if (!keep) ::unlink(path.c_str());
  } catch (const std::exception&) {
  }
}

}  // namespace core
