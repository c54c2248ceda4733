// The boot-time list: the exported functions that add, list and remove the
// volumes the engine creates when the machine starts.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/state.h"

namespace engine {
namespace {

struct ChainNode {
  AutoVolumeInfo info{};
  std::string label;
  std::u16string image;
  std::vector<std::u16string> folders;
};

// The list as handed out: a chain of entries, each found again by its
// address while the chain lives.
struct AutoChain : Block {
  std::vector<ChainNode> nodes;

  std::vector<const void*> Entries() const override {
    std::vector<const void*> entries;
    for (const auto& node : nodes) entries.push_back(&node.info);
    return entries;
  }
};

// Call with LockHandedOut held.
const ChainNode* NodeOf(const AutoVolumeInfo* entry, AutoChain** chainOut, size_t* indexOut) {
  size_t index = 0;
  auto* chain = dynamic_cast<AutoChain*>(FindEntry(entry, &index));
  if (!chain) return nullptr;
  if (chainOut) *chainOut = chain;
  if (indexOut) *indexOut = index;
  return &chain->nodes[index];
}

}  // namespace
}  // namespace engine

using namespace engine;

extern "C" {

ZeploBool ZeploAddAutoVolumeEx(char16_t letter, uint32_t reserved1, uint32_t reserved2,
                               uint32_t flags, uint32_t numaNode, uint32_t options, uint64_t size,
                               uint32_t formatWord, const char* label, const char16_t* imagePath,
                               const char16_t* const* folders, uint32_t folderCount,
                               uint32_t imageMode, uint32_t saveInterval) {
  return Guard("ZeploAddAutoVolumeEx", [&] {
    AutoVolume a;
    a.letter = LetterArg(letter);
    a.reserved1 = reserved1;
    a.reserved2 = reserved2;
    a.flags = flags;
    a.numaNode = numaNode;
    a.options = options;
    a.size = size;
    a.formatWord = formatWord;
    a.label = label ? label : "";
    a.hasImage = imagePath != nullptr;
    if (imagePath) a.image = Utf8Arg(imagePath);
    if (folderCount && !folders) Fail(87, "no folder array");
    for (uint32_t i = 0; i < folderCount; ++i) {
      if (!folders[i]) Fail(87, "a folder is missing");
      a.folders.push_back(Utf8Arg(folders[i]));
    }
    a.imageMode = imageMode;
    a.saveInterval = saveInterval;
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    if (AutoVolume* old = s.FindAuto(a.letter)) {
      *old = std::move(a);
    } else {
      s.autoVolumes.push_back(std::move(a));
    }
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploGetAutoVolumes(AutoVolumeInfo** first, uint32_t* count) {
  return Guard("ZeploGetAutoVolumes", [&] {
    if (!first || !count) Fail(87, "no place for the list");
    Transaction t;
    t.Commit();
    auto chain = std::make_unique<AutoChain>();
    for (const auto& a : t.state().autoVolumes) {
      ChainNode n;
      n.info.Letter = a.letter;
      n.info.Flags = a.flags;
      n.info.NumaNode = static_cast<int32_t>(a.numaNode);
      n.info.Options = a.options;
      n.info.Size = a.size;
      n.info.FormatWord = a.formatWord;
      n.info.Reserved1 = a.reserved1;
      n.info.Reserved2 = a.reserved2;
      n.info.ImageMode = a.imageMode;
      n.info.SaveInterval = a.saveInterval;
      n.label = a.label;
      n.image = ToUtf16(a.image);
      for (const auto& f : a.folders) n.folders.push_back(ToUtf16(f));
      chain->nodes.push_back(std::move(n));
    }
    *count = static_cast<uint32_t>(chain->nodes.size());
    if (chain->nodes.empty()) {
      *first = nullptr;
      return;
    }
    void* key = &chain->nodes.front().info;
    *first = static_cast<AutoVolumeInfo*>(HandOut(std::move(chain), key));
  });
}

AutoVolumeInfo* ZeploGetNextAutoVolume(const AutoVolumeInfo* entry) {
  const auto lock = LockHandedOut();
  AutoChain* chain = nullptr;
  size_t index = 0;
  if (!NodeOf(entry, &chain, &index)) {
    SetLastError(87);
    return nullptr;
  }
  if (index + 1 >= chain->nodes.size()) return nullptr;
  return &chain->nodes[index + 1].info;
}

const char* ZeploGetAutoVolumeLabel(const AutoVolumeInfo* entry) {
  const auto lock = LockHandedOut();
  const ChainNode* node = NodeOf(entry, nullptr, nullptr);
  if (!node) {
    SetLastError(87);
    return nullptr;
  }
  return node->label.c_str();
}

const char16_t* ZeploGetAutoVolumeImagePath(const AutoVolumeInfo* entry) {
  const auto lock = LockHandedOut();
  const ChainNode* node = NodeOf(entry, nullptr, nullptr);
  if (!node) {
    SetLastError(87);
    return nullptr;
  }
  return node->image.c_str();
}

ZeploBool ZeploGetInitialFolders(const AutoVolumeInfo* entry, char16_t*** folders,
                                 uint32_t* count) {
  return Guard("ZeploGetInitialFolders", [&] {
    if (!folders || !count) Fail(87, "no place for the folders");
    auto array = std::make_unique<FolderArray>();
    {
      const auto lock = LockHandedOut();
      const ChainNode* node = NodeOf(entry, nullptr, nullptr);
      if (!node) Fail(87, "not an entry of a live boot-time list");
      array->strings = node->folders;
    }
    *count = static_cast<uint32_t>(array->strings.size());
    if (array->strings.empty()) {
      *folders = nullptr;
      return;
    }
    for (auto& s : array->strings) array->pointers.push_back(s.data());
    void* key = array->pointers.data();
    *folders = static_cast<char16_t**>(HandOut(std::move(array), key));
  });
}

ZeploBool ZeploDeleteAutoVolume(char16_t letter) {
  return Guard("ZeploDeleteAutoVolume", [&] {
    const char16_t l = LetterArg(letter);
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    for (auto it = s.autoVolumes.begin(); it != s.autoVolumes.end(); ++it) {
      if (it->letter == l) {
        s.autoVolumes.erase(it);
        t.Changed();
        t.Commit();
        return;
      }
    }
    Fail(2, "no boot-time entry for that letter");
  });
}

ZeploBool ZeploDeleteAllAutoVolumes(void) {
  return Guard("ZeploDeleteAllAutoVolumes", [&] {
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    if (!s.autoVolumes.empty()) {
      s.autoVolumes.clear();
      t.Changed();
    }
    t.Commit();
  });
}

}  // extern "C"
