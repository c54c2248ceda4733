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
//
// A large table asks this of every cell twice per layout, so the memory is
// laid out for that: one slot per box in a flat open-addressed table, the
// measurements in blocks of records that are filled front to back, found
// through a second such table keyed by the box and the request, and all of
// it kept from one layout of the thread to the next instead of being built
// node by node and freed again each time. A box nested deep inside others
// that measure is asked many different questions; each is found in one
// probe of the table, not by walking the box's earlier answers.
//
// A height that is not definite still carries a number down the tree (what
// is left of the nearest definite one), and flex items are measured at the
// height of the line they stand in, so in nested flex boxes each level hands
// the next a number of its own. Most boxes never read that number: only a
// percentage (or a calc() or math function) in a height, a min- or
// max-height, a flex basis or a relative top or bottom offset resolves
// against it, and a grid may impose it on its items. A box with none of
// these in what it holds is asked the same question whatever the number, so
// its requests leave the number out, and a box nested N deep is asked a few
// questions rather than one per level above it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "marro/dom/element.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

constexpr uint32_t kNoMeasure = UINT32_MAX;
constexpr uint8_t kUnknown = 2;

// What a layout of a box depends on, besides the box.
struct TMeasureKey {
  TMarroContainingBlock Block;
  bool SecondPass = false;
  // Kept from the previous layout when the size is imposed; zero otherwise.
  TMarroMargins Margins;
  TMarroMargins Padding;
  TMarroMargins Borders;

  bool operator==(const TMeasureKey&) const = default;
};

// The fields that tell the requests of one box apart; a request matches a
// stored one when this and the key are equal, so a zero of either sign or a
// NaN at worst misses.
uint64_t HashOf(const TMeasureKey& Key) {
  const auto Bits = [](float Value) {
    uint32_t Result;
    std::memcpy(&Result, &Value, sizeof Result);
    return uint64_t{Result};
  };
  const TMarroContainingBlock& B = Key.Block;
  uint64_t Hash = (Bits(B.Width.Value) << 32 | Bits(B.Height.Value)) * 0xC2B2AE3D27D4EB4Full;
  Hash ^= (uint64_t{B.SizeMode} << 40 | uint64_t{B.Height.Kind} << 32 | Bits(B.RenderWidth.Value)) *
          0x165667B19E3779F9ull;
  return Hash ^ (Hash >> 29) ^ uint64_t{Key.SecondPass};
}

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

struct TStoredMeasure {
  TMeasureKey Key;
  TMeasureEntry Entry;
};

// A box's place in the memory.
struct TBoxSlot {
  const TMarroRenderItem* Item = nullptr;
  uint32_t Pass = 0;               // a slot of another pass is free
  uint32_t Restored = kNoMeasure;  // the one its geometry was last taken from
  // Whether what the box holds reads a height that is not definite:
  // kUnknown until asked.
  uint8_t ReadsOpenHeight = kUnknown;
};

// Where one measurement of a box is stored.
struct TMeasureSlot {
  const TMarroRenderItem* Item = nullptr;
  uint64_t Hash = 0;  // of the request
  uint32_t Pass = 0;  // a slot of another pass is free
  uint32_t Index = kNoMeasure;
};

// What the boxes remember during the outermost layout call on a thread.
class TMeasureMemory {
 public:
  TMeasureMemory() = default;
  TMeasureMemory(const TMeasureMemory&) = delete;
  TMeasureMemory& operator=(const TMeasureMemory&) = delete;

  // Forgets the measurements of the last pass and keeps their room.
  void Begin() {
    if (++Pass_ == 0) {
      // After four billion passes the oldest slots would look current.
      std::fill(Slots_.begin(), Slots_.end(), TBoxSlot{});
      std::fill(Measures_.begin(), Measures_.end(), TMeasureSlot{});
      Pass_ = 1;
    }
    Boxes_ = 0;
    Count_ = 0;
    Measuring = 0;
  }

  // Gives back half of the room this pass did not need, so that memory a
  // large document took goes after a few layouts of small ones, while
  // documents of alike sizes keep reusing it.
  void End() {
    const size_t Needed = (size_t{Count_} + kBlockSize - 1) / kBlockSize;
    if (Blocks_.size() > Needed) Blocks_.resize(std::max(Needed, Blocks_.size() / 2));
    if (Slots_.size() > kMinSlots && size_t{Boxes_} * 8 < Slots_.size()) {
      Slots_.assign(Slots_.size() / 2, TBoxSlot{});
    }
    if (Measures_.size() > kMinSlots && size_t{Count_} * 8 < Measures_.size()) {
      Measures_.assign(Measures_.size() / 2, TMeasureSlot{});
    }
  }

  TBoxSlot* Find(const TMarroRenderItem& Item) {
    if (Slots_.empty()) return nullptr;
    for (size_t I = Home(Item);; I = (I + 1) & (Slots_.size() - 1)) {
      TBoxSlot& Slot = Slots_[I];
      if (Slot.Pass != Pass_) return nullptr;
      if (Slot.Item == &Item) return &Slot;
    }
  }

  TBoxSlot& FindOrAdd(const TMarroRenderItem& Item) {
    if ((size_t{Boxes_} + 1) * 2 > Slots_.size()) Grow();
    for (size_t I = Home(Item);; I = (I + 1) & (Slots_.size() - 1)) {
      TBoxSlot& Slot = Slots_[I];
      if (Slot.Pass == Pass_) {
        if (Slot.Item == &Item) return Slot;
        continue;
      }
      ++Boxes_;
      Slot = {&Item, Pass_, kNoMeasure, kUnknown};
      return Slot;
    }
  }

  TStoredMeasure& At(uint32_t Index) { return Blocks_[Index / kBlockSize][Index % kBlockSize]; }

  // The index of what Item answered to Key (whose hash is Hash) in this
  // pass; kNoMeasure when it was not asked that.
  uint32_t FindMeasure(const TMarroRenderItem& Item, const TMeasureKey& Key, uint64_t Hash) {
    if (Measures_.empty()) return kNoMeasure;
    for (size_t I = Home(Item, Hash);; I = (I + 1) & (Measures_.size() - 1)) {
      const TMeasureSlot& Slot = Measures_[I];
      if (Slot.Pass != Pass_) return kNoMeasure;
      if (Slot.Item == &Item && Slot.Hash == Hash && At(Slot.Index).Key == Key) return Slot.Index;
    }
  }

  // Room for one more measurement, Item's answer to a request whose hash is
  // Hash; its index.
  uint32_t Add(const TMarroRenderItem& Item, uint64_t Hash) {
    if (Count_ == Blocks_.size() * kBlockSize)
      Blocks_.push_back(std::make_unique<TStoredMeasure[]>(kBlockSize));
    if ((size_t{Count_} + 1) * 2 > Measures_.size()) GrowMeasures();
    const TMeasureSlot Slot{&Item, Hash, Pass_, Count_};
    size_t I = Home(Item, Hash);
    while (Measures_[I].Pass == Pass_) I = (I + 1) & (Measures_.size() - 1);
    Measures_[I] = Slot;
    return Count_++;
  }

  // Measurements running; layout calls made meanwhile are measurements too.
  int32_t Measuring = 0;

 private:
  static constexpr uint32_t kBlockSize = 256;
  static constexpr size_t kMinSlots = 64;

  size_t Home(const TMarroRenderItem& Item) const {
    const uint64_t Hash = (reinterpret_cast<uintptr_t>(&Item) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(Hash >> 32) & (Slots_.size() - 1);
  }

  size_t Home(const TMarroRenderItem& Item, uint64_t Hash) const {
    const uint64_t Mixed =
        ((reinterpret_cast<uintptr_t>(&Item) >> 4) ^ Hash) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(Mixed >> 32) & (Measures_.size() - 1);
  }

  void GrowMeasures() {
    std::vector<TMeasureSlot> Old(std::max(kMinSlots, Measures_.size() * 2));
    Old.swap(Measures_);
    for (const TMeasureSlot& Slot : Old) {
      if (Slot.Pass != Pass_) continue;
      size_t I = Home(*Slot.Item, Slot.Hash);
      while (Measures_[I].Pass == Pass_) I = (I + 1) & (Measures_.size() - 1);
      Measures_[I] = Slot;
    }
  }

  void Grow() {
    std::vector<TBoxSlot> Old(std::max(kMinSlots, Slots_.size() * 2));
    Old.swap(Slots_);
    for (const TBoxSlot& Slot : Old) {
      if (Slot.Pass != Pass_) continue;
      size_t I = Home(*Slot.Item);
      while (Slots_[I].Pass == Pass_) I = (I + 1) & (Slots_.size() - 1);
      Slots_[I] = Slot;
    }
  }

  std::vector<std::unique_ptr<TStoredMeasure[]>> Blocks_;
  uint32_t Count_ = 0;
  // Open-addressed by the box's address, a power of two in size and at most
  // half full.
  std::vector<TBoxSlot> Slots_;
  uint32_t Boxes_ = 0;
  // Open-addressed by the box's address and the request's hash, likewise.
  std::vector<TMeasureSlot> Measures_;
  uint32_t Pass_ = 0;
};

thread_local TMeasureMemory* CurrentPass = nullptr;

// Opens the pass for the outermost layout call; it ends, with everything
// remembered, when that call returns.
class TPassScope {
 public:
  TPassScope() {
    if (CurrentPass) return;
    thread_local TMeasureMemory Memory;
    CurrentPass = &Memory;
    CurrentPass->Begin();
    Owner_ = true;
  }
  ~TPassScope() {
    if (!Owner_) return;
    CurrentPass->End();
    CurrentPass = nullptr;
  }
  TPassScope(const TPassScope&) = delete;
  TPassScope& operator=(const TPassScope&) = delete;

 private:
  bool Owner_ = false;
};

// Whether a length resolves against the size it is given.
bool TakesBase(const TMarroCssLength& Length) {
  if (Length.IsPredefined()) return false;
  return Length.Units() == cssUnitsPercentage || Length.IsCalc() || Length.IsMathFunction() ||
         Length.HasPercent();
}

bool OwnStyleReadsOpenHeight(const TMarroRenderItem& Item) {
  if (!Item.Element) return false;
  const TMarroCssProperties& Css = *Item.Element->GetCss();
  if (Css.Display == mdGrid || Css.Display == mdInlineGrid) return true;
  if (TakesBase(Css.Height()) || TakesBase(Css.MinHeight()) || TakesBase(Css.MaxHeight()) ||
      TakesBase(Css.FlexBasis()))
    return true;
  return Css.Position == mpRelative &&
         (TakesBase(Css.Offsets().Top) || TakesBase(Css.Offsets().Bottom));
}

bool IsTableCell(const TMarroRenderItem& Item) {
  return Item.Element && Item.Element->GetCss()->Display == mdTableCell;
}

// Whether the layout of Item, or of anything it holds, may depend on the
// number an indefinite height carries; remembered per box for the pass.
bool ReadsOpenHeight(TMeasureMemory& Memory, const TMarroRenderItem& Item) {
  if (OwnStyleReadsOpenHeight(Item)) return true;
  if (Item.Children.empty()) return false;
  if (const TBoxSlot* Slot = Memory.Find(Item); Slot && Slot->ReadsOpenHeight != kUnknown)
    return Slot->ReadsOpenHeight != 0;
  bool Reads = false;
  for (const auto& Child : Item.Children) {
    if (ReadsOpenHeight(Memory, *Child)) {
      Reads = true;
      break;
    }
  }
  // Looked up again: the children's answers may have moved the slots.
  Memory.FindOrAdd(Item).ReadsOpenHeight = Reads ? 1 : 0;
  return Reads;
}

TMeasureKey KeyFor(TMeasureMemory& Memory, const TMarroRenderItem& Item,
                   const TMarroContainingBlock& Block, bool SecondPass) {
  TMeasureKey Key;
  Key.Block = Block;
  Key.SecondPass = SecondPass;
  const bool OpenHeight = !(Block.SizeMode & msmFixedHeight) && Block.Height.Value != 0 &&
                          (Block.Height.Kind == mskAuto || IsTableCell(Item)) &&
                          !ReadsOpenHeight(Memory, Item);
  if (OpenHeight) Key.Block.Height.Value = 0;
  if (IsTableCell(Item) && !(Block.SizeMode & msmFixedHeight)) {
    // A cell's containing block for what it holds takes the width's value
    // and the height's value alone (as an indefinite height; a height of
    // its own is resolved without them), and nothing else of the table's:
    // a table laid out at a height of its own, or at a width of a kind of
    // its own, asks its cells what it asked them before. In nested tables
    // each level otherwise asked the next again for each such variant.
    Key.Block.Width.Kind = mskAuto;
    Key.Block.RenderWidth = Key.Block.Width;
    Key.Block.Height.Kind = mskAuto;
    Key.Block.MinWidth = Key.Block.MaxWidth = Key.Block.MinHeight = Key.Block.MaxHeight =
        MarroTypedSize(0, mskNone);
  }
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
  TMeasureMemory& Memory = *CurrentPass;
  // A box without a formatting context of its own places floats in its
  // parent's and depends on them: it is laid out every time.
  const bool Remembers = Element && Element->EstablishesFormattingContext();
  TMeasureKey Key;
  uint64_t Hash = 0;
  if (Remembers) {
    Key = KeyFor(Memory, *this, Block, SecondPass);
    Hash = HashOf(Key);
    if (const uint32_t I = Memory.FindMeasure(*this, Key, Hash); I != kNoMeasure) {
      const TMeasureEntry& Entry = Memory.At(I).Entry;
      Margins = Entry.Margins;
      Padding = Entry.Padding;
      Borders = Entry.Borders;
      Pos.Init(X + Entry.DX, Y + Entry.DY, Entry.Width, Entry.Height);
      NaturalWidth = Entry.NaturalWidth;
      RelativeShifted = Entry.RelativeShifted;
      Remembered = true;
      Memory.FindOrAdd(*this).Restored = I;
      return Entry.Result;
    }
  }

  ++Memory.Measuring;
  const float Result = LayoutBox(X, Y, Block, Context, SecondPass);
  --Memory.Measuring;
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
  // there too, so that a parent asking for its own need not walk down. The
  // layout may have added boxes, and moved the slots with them.
  Remembered = true;
  const uint32_t Index = Memory.Add(*this, Hash);
  TStoredMeasure& Stored = Memory.At(Index);
  Stored.Key = Key;
  Stored.Entry = Entry;
  Memory.FindOrAdd(*this).Restored = Index;
  return Result;
}

TMarroRenderItem::TMeasuringScope::TMeasuringScope() : Counted_(CurrentPass != nullptr) {
  if (Counted_) ++CurrentPass->Measuring;
}

TMarroRenderItem::TMeasuringScope::~TMeasuringScope() {
  if (Counted_) --CurrentPass->Measuring;
}

bool TMarroRenderItem::RememberedBaseline(bool First, float& Baseline) const {
  if (!Remembered || !CurrentPass) return false;
  const TBoxSlot* Slot = CurrentPass->Find(*this);
  if (!Slot || Slot->Restored == kNoMeasure) return false;
  const TMeasureEntry& Entry = CurrentPass->At(Slot->Restored).Entry;
  Baseline = First ? Entry.FirstBaseline : Entry.LastBaseline;
  return true;
}

}  // namespace marro
