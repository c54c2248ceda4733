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
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "marro/dom/element.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

constexpr uint32_t kNoMeasure = UINT32_MAX;
constexpr uint8_t kUnknown = 2;

// A box's margins, padding and border widths. Most boxes of a page share a
// few of these, so a pass keeps each one once and the measurements refer to
// it by number.
struct TBoxEdges {
  TMarroMargins Margins;
  TMarroMargins Padding;
  TMarroMargins Borders;
};

// What a layout of a box depends on, besides the box: the containing block
// field by field, packed.
struct TMeasureKey {
  float Sizes[7];  // Width, RenderWidth, MinWidth, MaxWidth, Height, MinHeight, MaxHeight
  uint8_t Kinds[7];
  bool SecondPass;
  uint32_t SizeMode;
  int32_t ContextIndex;
  // The edges kept from the previous layout when the size is imposed;
  // kNoMeasure otherwise.
  uint32_t Edges;

  bool operator==(const TMeasureKey&) const = default;
};

// The fields that tell the requests of one box apart, mixed with the box;
// a request matches a stored one when this, the box and the key are equal,
// so a zero of either sign or a NaN at worst misses.
uint64_t HashOf(const TMarroRenderItem& Item, const TMeasureKey& Key) {
  const auto Bits = [](float Value) {
    uint32_t Result;
    std::memcpy(&Result, &Value, sizeof Result);
    return uint64_t{Result};
  };
  uint64_t Hash = (Bits(Key.Sizes[0]) << 32 | Bits(Key.Sizes[4])) * 0xC2B2AE3D27D4EB4Full;
  Hash ^= (uint64_t{Key.SizeMode} << 40 | uint64_t{Key.Kinds[4]} << 32 | Bits(Key.Sizes[1])) *
          0x165667B19E3779F9ull;
  Hash ^= (Hash >> 29) ^ uint64_t { Key.SecondPass } ^ uint64_t { Key.Edges } << 1;
  return ((reinterpret_cast<uintptr_t>(&Item) >> 4) ^ Hash) * 0x9E3779B97F4A7C15ull;
}

// What a layout gave: everything a measuring caller reads of the box.
struct TMeasureEntry {
  float Result;
  float DX;  // Pos.X less the X asked for
  float DY;
  float Width;
  float Height;
  float NaturalWidth;
  float FirstBaseline;
  float LastBaseline;
  uint32_t Edges;
  bool RelativeShifted;
};

// One measurement. Left uninitialized when its block is made: each is
// written whole before it is read.
struct TStoredMeasure {
  const TMarroRenderItem* Item;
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

// Where one measurement (or one set of edges) is stored. All zero is a free
// slot, so a new table is taken zeroed from the allocator: the pages of a
// large one come from the system that way and are not written twice.
struct TMeasureSlot {
  uint64_t Hash;  // of the box and the request
  uint32_t Pass;  // a slot of another pass is free
  uint32_t Index;
};

struct TFreeSlots {
  void operator()(TMeasureSlot* Slots) const { std::free(Slots); }
};

// An open-addressed table of slots, a power of two in size and at most half
// full, found by the slot's hash.
class TSlotTable {
 public:
  size_t Size() const { return Size_; }
  TMeasureSlot& operator[](size_t I) { return Slots_[I]; }

  // A free table of Size slots (a power of two, or none).
  void Reset(size_t Size) {
    TMeasureSlot* Slots = nullptr;
    if (Size != 0) {
      Slots = static_cast<TMeasureSlot*>(std::calloc(Size, sizeof(TMeasureSlot)));
      if (!Slots) throw std::bad_alloc();
    }
    Slots_.reset(Slots);
    Size_ = Size;
  }

  void Clear() { std::fill_n(Slots_.get(), Size_, TMeasureSlot{}); }

  size_t Home(uint64_t Hash) const { return static_cast<size_t>(Hash >> 32) & (Size_ - 1); }
  size_t Next(size_t I) const { return (I + 1) & (Size_ - 1); }

  // Makes room for one more slot of Pass beside Count of them.
  void Reserve(uint32_t Count, uint32_t Pass) {
    if ((size_t{Count} + 1) * 2 <= Size_) return;
    const std::unique_ptr<TMeasureSlot[], TFreeSlots> Old(Slots_.release());
    const size_t OldSize = Size_;
    Reset(std::max(kMinSlots, Size_ * 2));
    for (size_t K = 0; K < OldSize; ++K)
      if (Old[K].Pass == Pass) Put(Old[K], Pass);
  }

  // Stores Slot in a free place of Pass; Reserve made room.
  void Put(const TMeasureSlot& Slot, uint32_t Pass) {
    size_t I = Home(Slot.Hash);
    while (Slots_[I].Pass == Pass) I = Next(I);
    Slots_[I] = Slot;
  }

  // Halves a table that Count slots fill to less than an eighth.
  void Shrink(uint32_t Count) {
    if (Size_ > kMinSlots && size_t{Count} * 8 < Size_) Reset(Size_ / 2);
  }

  static constexpr size_t kMinSlots = 64;

 private:
  std::unique_ptr<TMeasureSlot[], TFreeSlots> Slots_;
  size_t Size_ = 0;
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
      Measures_.Clear();
      EdgeSlots_.Clear();
      Pass_ = 1;
    }
    Boxes_ = 0;
    Count_ = 0;
    Edges_.clear();
    Measuring = 0;
  }

  // Gives back half of the room this pass did not need, so that memory a
  // large document took goes after a few layouts of small ones, while
  // documents of alike sizes keep reusing it.
  void End() {
    const size_t Needed = (size_t{Count_} + kBlockSize - 1) / kBlockSize;
    if (Blocks_.size() > Needed) Blocks_.resize(std::max(Needed, Blocks_.size() / 2));
    if (Slots_.size() > TSlotTable::kMinSlots && size_t{Boxes_} * 8 < Slots_.size()) {
      Slots_.assign(Slots_.size() / 2, TBoxSlot{});
    }
    Measures_.Shrink(Count_);
    EdgeSlots_.Shrink(static_cast<uint32_t>(Edges_.size()));
    if (Edges_.capacity() > TSlotTable::kMinSlots && Edges_.size() * 8 < Edges_.capacity())
      Edges_.shrink_to_fit();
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

  // The index of what Item answered to Key (whose hash with the box is
  // Hash) in this pass; kNoMeasure when it was not asked that.
  uint32_t FindMeasure(const TMarroRenderItem& Item, const TMeasureKey& Key, uint64_t Hash) {
    if (Measures_.Size() == 0) return kNoMeasure;
    for (size_t I = Measures_.Home(Hash);; I = Measures_.Next(I)) {
      const TMeasureSlot& Slot = Measures_[I];
      if (Slot.Pass != Pass_) return kNoMeasure;
      if (Slot.Hash != Hash) continue;
      const TStoredMeasure& Stored = At(Slot.Index);
      if (Stored.Item == &Item && Stored.Key == Key) return Slot.Index;
    }
  }

  // Room for one more measurement, Item's answer to a request whose hash
  // with the box is Hash; its index.
  uint32_t Add(uint64_t Hash) {
    if (Count_ == Blocks_.size() * kBlockSize)
      Blocks_.push_back(std::make_unique_for_overwrite<TStoredMeasure[]>(kBlockSize));
    Measures_.Reserve(Count_, Pass_);
    Measures_.Put({Hash, Pass_, Count_}, Pass_);
    return Count_++;
  }

  // The number of Edges in this pass, kept under one the first time.
  uint32_t EdgesIndex(const TBoxEdges& Edges) {
    uint32_t Words[sizeof(TBoxEdges) / sizeof(uint32_t)];
    static_assert(sizeof Words == sizeof Edges);
    std::memcpy(Words, &Edges, sizeof Words);
    uint64_t Hash = 0;
    for (const uint32_t Word : Words) Hash = (Hash ^ Word) * 0x9E3779B97F4A7C15ull;
    Hash ^= Hash >> 29;
    if (EdgeSlots_.Size() != 0) {
      for (size_t I = EdgeSlots_.Home(Hash);; I = EdgeSlots_.Next(I)) {
        const TMeasureSlot& Slot = EdgeSlots_[I];
        if (Slot.Pass != Pass_) break;
        // Alike to the bit, so that a measurement gives back the very
        // numbers the layout set.
        if (Slot.Hash == Hash && std::memcmp(&Edges_[Slot.Index], &Edges, sizeof Edges) == 0)
          return Slot.Index;
      }
    }
    const auto Index = static_cast<uint32_t>(Edges_.size());
    EdgeSlots_.Reserve(Index, Pass_);
    EdgeSlots_.Put({Hash, Pass_, Index}, Pass_);
    Edges_.push_back(Edges);
    return Index;
  }

  const TBoxEdges& EdgesAt(uint32_t Index) const { return Edges_[Index]; }

  // Measurements running; layout calls made meanwhile are measurements too.
  int32_t Measuring = 0;

 private:
  static constexpr uint32_t kBlockSize = 256;

  size_t Home(const TMarroRenderItem& Item) const {
    const uint64_t Hash = (reinterpret_cast<uintptr_t>(&Item) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(Hash >> 32) & (Slots_.size() - 1);
  }

  void Grow() {
    std::vector<TBoxSlot> Old(std::max(TSlotTable::kMinSlots, Slots_.size() * 2));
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
  // The measurements by the hash of the box and the request.
  TSlotTable Measures_;
  // The edges of this pass, and the table that finds them.
  std::vector<TBoxEdges> Edges_;
  TSlotTable EdgeSlots_;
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
  TMarroContainingBlock Asked = Block;
  const bool OpenHeight = !(Block.SizeMode & msmFixedHeight) && Block.Height.Value != 0 &&
                          (Block.Height.Kind == mskAuto || IsTableCell(Item)) &&
                          !ReadsOpenHeight(Memory, Item);
  if (OpenHeight) Asked.Height.Value = 0;
  if (IsTableCell(Item) && !(Block.SizeMode & msmFixedHeight)) {
    // A cell's containing block for what it holds takes the width's value
    // and the height's value alone (as an indefinite height; a height of
    // its own is resolved without them), and nothing else of the table's:
    // a table laid out at a height of its own, or at a width of a kind of
    // its own, asks its cells what it asked them before. In nested tables
    // each level otherwise asked the next again for each such variant.
    Asked.Width.Kind = mskAuto;
    Asked.RenderWidth = Asked.Width;
    Asked.Height.Kind = mskAuto;
    Asked.MinWidth = Asked.MaxWidth = Asked.MinHeight = Asked.MaxHeight =
        MarroTypedSize(0, mskNone);
  }
  TMeasureKey Key;
  const TMarroTypedSize* Sizes[] = {&Asked.Width,    &Asked.RenderWidth, &Asked.MinWidth,
                                    &Asked.MaxWidth, &Asked.Height,      &Asked.MinHeight,
                                    &Asked.MaxHeight};
  static_assert(std::size(Sizes) == std::size(Key.Sizes));
  for (size_t I = 0; I < std::size(Sizes); ++I) {
    Key.Sizes[I] = Sizes[I]->Value;
    Key.Kinds[I] = Sizes[I]->Kind;
  }
  Key.SecondPass = SecondPass;
  Key.SizeMode = Asked.SizeMode;
  Key.ContextIndex = Asked.ContextIndex;
  const bool Recomputed = (Block.SizeMode & msmMeasuring) != 0 ||
                          (Block.SizeMode & (msmFixedWidth | msmFixedHeight)) == 0;
  Key.Edges =
      Recomputed ? kNoMeasure : Memory.EdgesIndex({Item.Margins, Item.Padding, Item.Borders});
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
    Hash = HashOf(*this, Key);
    if (const uint32_t I = Memory.FindMeasure(*this, Key, Hash); I != kNoMeasure) {
      const TMeasureEntry& Entry = Memory.At(I).Entry;
      const TBoxEdges& Edges = Memory.EdgesAt(Entry.Edges);
      Margins = Edges.Margins;
      Padding = Edges.Padding;
      Borders = Edges.Borders;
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
  Entry.NaturalWidth = NaturalWidth;
  Entry.FirstBaseline = GetFirstBaseline();
  Entry.LastBaseline = GetLastBaseline();
  Entry.Edges = Memory.EdgesIndex({Margins, Padding, Borders});
  Entry.RelativeShifted = RelativeShifted;
  // What the box holds agrees with the entry; its baselines are taken from
  // there too, so that a parent asking for its own need not walk down. The
  // layout may have added boxes, and moved the slots with them.
  Remembered = true;
  const uint32_t Index = Memory.Add(Hash);
  TStoredMeasure& Stored = Memory.At(Index);
  Stored.Item = this;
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
