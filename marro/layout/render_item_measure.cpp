// The layout entry and the measurement memory of the render item.
//
// Flex, grid and table boxes measure what they hold (its narrowest and
// widest layouts, its height at a width) before they lay it out for good.
// When such boxes nest, each level would lay the next one out several times
// for every time it is itself laid out, so the work grew exponentially with
// the depth. A box with a formatting context of its own depends on nothing
// outside it but the containing block it is given (and, with a fixed size,
// its own edges), so during one layout of the document it can remember what
// each such request gave and answer the same request again from memory.
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "marro/dom/element.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

// What a layout of a box depends on.
struct TMeasureKey {
  const TMarroRenderItem* Item = nullptr;
  TMarroContainingBlock Block;
  bool SecondPass = false;
  // Kept from the previous layout when the size is imposed; zero otherwise.
  TMarroMargins Margins;
  TMarroMargins Padding;
  TMarroMargins Borders;

  bool operator==(const TMeasureKey&) const = default;
};

struct TMeasureKeyHash {
  // The fields that tell the requests of one box apart; equality checks the
  // rest. A zero of either sign or a NaN at worst misses.
  size_t operator()(const TMeasureKey& Key) const {
    const auto Bits = [](float Value) {
      uint32_t Result;
      std::memcpy(&Result, &Value, sizeof Result);
      return uint64_t{Result};
    };
    const TMarroContainingBlock& B = Key.Block;
    uint64_t Hash = reinterpret_cast<uintptr_t>(Key.Item) * 0x9E3779B97F4A7C15ull;
    Hash ^= (Bits(B.Width.Value) << 32 | Bits(B.Height.Value)) * 0xC2B2AE3D27D4EB4Full;
    Hash ^= (uint64_t{B.SizeMode} << 40 | uint64_t{B.Height.Kind} << 32 | Bits(B.RenderWidth.Value)) *
            0x165667B19E3779F9ull;
    return static_cast<size_t>(Hash ^ (Hash >> 29) ^ uint64_t{Key.SecondPass});
  }
};

// What a layout gave: everything a measuring caller reads of the box.
struct TMeasureEntry {
  float Result = 0;
  float DX = 0;  // Pos.X less the X asked for
  float DY = 0;
  float Width = 0;
  float Height = 0;
  TMarroMargins Margins;
  TMarroMargins Padding;
  TMarroMargins Borders;
  float NaturalWidth = 0;
  float FirstBaseline = 0;
  float LastBaseline = 0;
  bool RelativeShifted = false;
};

// What the boxes remember during the outermost layout call on a thread.
struct TLayoutPass {
  std::unordered_map<TMeasureKey, TMeasureEntry, TMeasureKeyHash> Entries;
  // The entry each box's geometry was last taken from.
  std::unordered_map<const TMarroRenderItem*, const TMeasureEntry*> Restored;
  // Measurements running; layout calls made meanwhile are measurements too.
  int32_t Measuring = 0;
};

thread_local TLayoutPass* CurrentPass = nullptr;

// Opens the pass for the outermost layout call; it ends, with everything
// remembered, when that call returns.
class TPassScope {
 public:
  TPassScope() {
    if (CurrentPass) return;
    Own_ = std::make_unique<TLayoutPass>();
    CurrentPass = Own_.get();
  }
  ~TPassScope() {
    if (Own_) CurrentPass = nullptr;
  }
  TPassScope(const TPassScope&) = delete;
  TPassScope& operator=(const TPassScope&) = delete;

 private:
  std::unique_ptr<TLayoutPass> Own_;
};

TMeasureKey KeyFor(const TMarroRenderItem& Item, const TMarroContainingBlock& Block,
                   bool SecondPass) {
  TMeasureKey Key;
  Key.Item = &Item;
  Key.Block = Block;
  Key.SecondPass = SecondPass;
  const bool Recomputed = (Block.SizeMode & msmMeasuring) != 0 ||
                          (Block.SizeMode & (msmFixedWidth | msmFixedHeight)) == 0;
  if (!Recomputed) {
    Key.Margins = Item.Margins;
    Key.Padding = Item.Padding;
    Key.Borders = Item.Borders;
  }
  return Key;
}

}  // namespace

float TMarroRenderItem::Layout(float X, float Y, const TMarroContainingBlock& Block,
                               TMarroFormattingContext* Context, bool SecondPass) {
  const TPassScope Scope;
  if (CurrentPass->Measuring > 0) return Measure(X, Y, Block, Context, SecondPass);
  return LayoutBox(X, Y, Block, Context, SecondPass);
}

float TMarroRenderItem::Measure(float X, float Y, const TMarroContainingBlock& Block,
                                TMarroFormattingContext* Context, bool SecondPass) {
  const TPassScope Scope;
  TLayoutPass& Pass = *CurrentPass;
  // A box without a formatting context of its own places floats in its
  // parent's and depends on them: it is laid out every time.
  const bool Remembers = Element && Element->EstablishesFormattingContext();
  TMeasureKey Key;
  if (Remembers) {
    Key = KeyFor(*this, Block, SecondPass);
    const auto Found = Pass.Entries.find(Key);
    if (Found != Pass.Entries.end()) {
      const TMeasureEntry& Entry = Found->second;
      Margins = Entry.Margins;
      Padding = Entry.Padding;
      Borders = Entry.Borders;
      Pos.Init(X + Entry.DX, Y + Entry.DY, Entry.Width, Entry.Height);
      NaturalWidth = Entry.NaturalWidth;
      RelativeShifted = Entry.RelativeShifted;
      Remembered = true;
      Pass.Restored[this] = &Entry;
      return Entry.Result;
    }
  }

  ++Pass.Measuring;
  const float Result = LayoutBox(X, Y, Block, Context, SecondPass);
  --Pass.Measuring;
  if (!Remembers) return Result;

  TMeasureEntry Entry;
  Entry.Result = Result;
  Entry.DX = Pos.X - X;
  Entry.DY = Pos.Y - Y;
  Entry.Width = Pos.Width;
  Entry.Height = Pos.Height;
  Entry.Margins = Margins;
  Entry.Padding = Padding;
  Entry.Borders = Borders;
  Entry.NaturalWidth = NaturalWidth;
  Entry.FirstBaseline = GetFirstBaseline();
  Entry.LastBaseline = GetLastBaseline();
  Entry.RelativeShifted = RelativeShifted;
  // What the box holds agrees with the entry; its baselines are taken from
  // there too, so that a parent asking for its own need not walk down.
  Remembered = true;
  Pass.Restored[this] = &Pass.Entries.emplace(Key, Entry).first->second;
  return Result;
}

bool TMarroRenderItem::RememberedBaseline(bool First, float& Baseline) const {
  if (!Remembered || !CurrentPass) return false;
  const auto Found = CurrentPass->Restored.find(this);
  if (Found == CurrentPass->Restored.end()) return false;
  Baseline = First ? Found->second->FirstBaseline : Found->second->LastBaseline;
  return true;
}

}  // namespace marro
