// The layout entry and the measurement memory of the render item.
//
// Flex, grid and table boxes measure what they hold (its narrowest and
// widest layouts, its height at a width) before they lay it out for good.
// When such boxes nest, each level would lay the next one out several times
// for every time it is itself laid out, so the work grew exponentially with
// the depth. A box with a formatting context of its own depends on nothing
// outside it but the containing block it is given (and, with a fixed size,
// its own edges), so during one layout of the document it can remember what
// each such request gave and answer the same request again from memory. So
// can a box of its content's width measured alone, away from the floats of
// the context it shares: its width depends on nothing outside it.
//
// A large table asks this of every cell twice per layout, so the memory is
// laid out for that: one slot per box in a flat list, in the order the
// boxes are first asked, that the box finds by the number it keeps; the
// measurements in blocks of records that are filled front to back, each
// box's few answers threaded from its slot; and all of it kept from one
// layout of the thread to the next instead of being built node by node and
// freed again each time. A table of ten thousand rows walks its cells in
// the same order each time it asks them, so it walks the slots and records
// front to back too, where a table keyed by the box's address would cost a
// cache miss per question once it outgrows the caches. A box nested deep
// inside others that measure is asked many different questions: past its
// first few, its answers are found through an open-addressed table keyed by
// the box and the request, in one probe rather than by walking the
// earlier ones.
//
// Flex boxes and tables nested in each other ask a few hundred boxes for
// hundreds of thousands of answers, most of them more than once, and each
// question costs about a cache miss in the table and one in the record. So
// a record holds only what an answer needs, in one cache line: the width
// and height asked for, and by number the rest of the request (limits,
// kinds, mode), which a page varies little, and the box's edges; a table
// slot takes 8 bytes; and new blocks and tables are not zero-filled by
// hand, and when large sit on huge pages where the system offers them.
//
// A height that is not definite still carries a number down the tree (what
// is left of the nearest definite one), and flex items are measured at the
// height of the line they stand in, so in nested flex boxes each level hands
// the next a number of its own. Most boxes never read that number: a plain
// percentage height, max-height or flex basis is set aside against it, and
// only a calc() or math function in those, a percentage min-height of a
// table or of a column flex box's item, a positioned box's top or bottom
// offset, and a replaced or absolutely placed box's percentage sizes
// resolve against it (a grid sizes its rows by their content then, and
// hands its items that number or their rows'). A box with none of these in
// what it holds is asked the same question whatever the number, so its
// requests leave the number out, and a box nested N deep is asked a few
// questions rather than one per level above it. Measured for its content's
// size, a grid of a percentage height sizes its rows by their content even
// at a definite height, whose number it hands its items; where nothing in
// it reads that number either, its requests leave it out too, so grids of
// growing rows nested in each other are not asked again at the height each
// level above them was measured at.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "marro/decoders/frame_memory.h"
#include "marro/dom/element.h"
#include "marro/layout/formatting_context.h"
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

// What a request carries besides the containing block's width and height:
// its limits, the kinds of its sizes, its mode and so on. A page asks many
// widths and heights but few of these, so they too are kept once a pass.
struct TRequestShape {
  float Limits[4];  // MinWidth, MaxWidth, MinHeight, MaxHeight
  // Width, RenderWidth, Height, then the limits.
  uint8_t Kinds[7];
  bool SecondPass;
  uint32_t SizeMode;
  int32_t ContextIndex;
  // The edges kept from the previous layout when the size is imposed;
  // kNoMeasure otherwise.
  uint32_t Edges;
};

// What a layout of a box depends on, besides the box.
struct TMeasureKey {
  float Width;
  float RenderWidth;
  float Height;
  uint32_t Shape;

  bool operator==(const TMeasureKey&) const = default;
};

// Bits of the box and the request, spread over all 64; a request matches a
// stored one when the box and the key are equal, so a zero of either sign
// or a NaN at worst misses.
uint64_t HashOf(const TMarroRenderItem& Item, const TMeasureKey& Key) {
  const auto Bits = [](float Value) {
    uint32_t Result;
    std::memcpy(&Result, &Value, sizeof Result);
    return uint64_t{Result};
  };
  uint64_t Hash = (Bits(Key.Width) << 32 | Bits(Key.Height)) * 0xC2B2AE3D27D4EB4Full;
  Hash ^= (uint64_t{Key.Shape} << 32 | Bits(Key.RenderWidth)) * 0x165667B19E3779F9ull;
  Hash ^= Hash >> 29;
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
  uint32_t Edges : 31;
  uint32_t RelativeShifted : 1;
};

// One measurement, in one cache line. Left uninitialized when its block is
// made: each is written whole before it is read.
struct alignas(64) TStoredMeasure {
  const TMarroRenderItem* Item;
  TMeasureKey Key;
  TMeasureEntry Entry;
  // The box's answer stored before this one; kNoMeasure for its first.
  uint32_t Earlier;
};
static_assert(sizeof(TStoredMeasure) == 64);

// Passes are told apart by 16 bits; when they wrap, every slot is cleared.
using TPass = uint16_t;

// A box's place in the memory.
struct TBoxSlot {
  const TMarroRenderItem* Item = nullptr;
  // Whether what the box holds reads a height that is not definite, and
  // whether a measurement of it reads the number of a definite one:
  // kUnknown until asked.
  uint8_t ReadsOpenHeight = kUnknown;
  uint8_t ReadsMeasuredHeight = kUnknown;
  // Whether what the box holds reads the width it is measured at only as
  // room: kUnknown until asked.
  uint8_t WidthOnlyRoom = kUnknown;
  // The same for a box measured for its content's size, where percentage
  // margins and padding take nothing.
  uint8_t ContentWidthOnlyRoom = kUnknown;
  // The same again, percentage min and max widths let through.
  uint8_t ContentWidthOnlyRoomSaveLimits = kUnknown;
  uint32_t Restored = kNoMeasure;  // the one its geometry was last taken from
  uint32_t Answers = 0;            // the measurements stored for it this pass
  uint32_t Latest = kNoMeasure;    // the last of them
};

// Where a stored value is found: 16 more bits of its hash beside the pass
// tell most other values apart without reading them. All zero is a free
// slot, so a new table is taken zeroed from the allocator: the pages of a
// large one come from the system that way and are not written twice.
struct TTableSlot {
  TPass Pass;  // a slot of another pass is free
  uint16_t Check;
  uint32_t Index;
};

struct TFreeSlots {
  void operator()(TTableSlot* Slots) const { std::free(Slots); }
};

// An open-addressed table of slots, a power of two in size and at most half
// full, found by the value's hash.
class TSlotTable {
 public:
  static constexpr size_t kMinSlots = 64;

  // The index of the first value of Pass whose hash is Hash and that Same
  // accepts; kNoMeasure when there is none.
  template <typename TSame>
  uint32_t Find(uint64_t Hash, TPass Pass, const TSame& Same) const {
    if (Size_ == 0) return kNoMeasure;
    const uint16_t Check = CheckOf(Hash);
    for (size_t I = Home(Hash);; I = (I + 1) & (Size_ - 1)) {
      const TTableSlot& Slot = Slots_[I];
      if (Slot.Pass != Pass) return kNoMeasure;
      if (Slot.Check == Check && Same(Slot.Index)) return Slot.Index;
    }
  }

  // Adds Index, the number of a value whose hash is Hash, to the Count
  // values of Pass the table holds. A larger table is filled again in the
  // order they were added, OtherAt(K) giving the number and the hash of the
  // K-th: read front to back, they cost less than the slots' own order
  // would.
  template <typename TOtherAt>
  void Add(uint64_t Hash, uint32_t Index, size_t Count, TPass Pass, const TOtherAt& OtherAt) {
    if ((Count + 1) * 2 > Size_) {
      Reset(std::max(kMinSlots, Size_ * 2));
      for (size_t K = 0; K < Count; ++K) {
        const auto [Other, OtherHash] = OtherAt(K);
        Put({Pass, CheckOf(OtherHash), Other}, Home(OtherHash));
      }
    }
    Put({Pass, CheckOf(Hash), Index}, Home(Hash));
  }

  void Clear() { std::fill_n(Slots_.get(), Size_, TTableSlot{}); }

  // Halves a table that Count slots fill to less than an eighth.
  void Shrink(size_t Count) {
    if (Size_ > kMinSlots && Count * 8 < Size_) Reset(Size_ / 2);
  }

 private:
  static uint16_t CheckOf(uint64_t Hash) { return static_cast<uint16_t>(Hash >> 16); }
  size_t Home(uint64_t Hash) const { return static_cast<size_t>(Hash >> 32) & (Size_ - 1); }

  // A free table of Size slots, a power of two.
  void Reset(size_t Size) {
    auto* Slots = static_cast<TTableSlot*>(std::calloc(Size, sizeof(TTableSlot)));
    if (!Slots) throw std::bad_alloc();
    AdviseFrameMemory(Slots, Size * sizeof(TTableSlot));
    Slots_.reset(Slots);
    Size_ = Size;
  }

  // Stores Slot in the first place from Start not taken in its pass; the
  // table has room.
  void Put(const TTableSlot& Slot, size_t Start) {
    size_t I = Start;
    while (Slots_[I].Pass == Slot.Pass) I = (I + 1) & (Size_ - 1);
    Slots_[I] = Slot;
  }

  std::unique_ptr<TTableSlot[], TFreeSlots> Slots_;
  size_t Size_ = 0;
};

// Values of one kind kept once during a pass, each named by its number and
// found by its bytes, which hold no padding.
template <typename T>
class TInternedValues {
 public:
  uint32_t IndexOf(const T& Value, TPass Pass) {
    const uint64_t Hash = HashOf(Value);
    // Alike to the bit, so that a measurement gives back the very numbers
    // the layout set.
    const uint32_t Found = Slots_.Find(Hash, Pass, [&](uint32_t Index) {
      return std::memcmp(&Values_[Index], &Value, sizeof(T)) == 0;
    });
    if (Found != kNoMeasure) return Found;
    const auto Index = static_cast<uint32_t>(Values_.size());
    Slots_.Add(Hash, Index, Index, Pass, [&](size_t Other) {
      return std::pair{static_cast<uint32_t>(Other), HashOf(Values_[Other])};
    });
    Values_.push_back(Value);
    return Index;
  }

  const T& operator[](uint32_t Index) const { return Values_[Index]; }

  // Forgets the values; Wrapped: the pass numbers start again.
  void Begin(bool Wrapped) {
    Values_.clear();
    if (Wrapped) Slots_.Clear();
  }

  void End() {
    Slots_.Shrink(Values_.size());
    if (Values_.capacity() > TSlotTable::kMinSlots && Values_.size() * 8 < Values_.capacity())
      Values_.shrink_to_fit();
  }

 private:
  static uint64_t HashOf(const T& Value) {
    uint32_t Words[sizeof(T) / sizeof(uint32_t)];
    static_assert(sizeof Words == sizeof(T));
    std::memcpy(Words, &Value, sizeof Words);
    uint64_t Hash = 0;
    for (const uint32_t Word : Words) Hash = (Hash ^ Word) * 0x9E3779B97F4A7C15ull;
    return Hash ^ Hash >> 29;
  }

  std::vector<T> Values_;
  TSlotTable Slots_;
};

// What the boxes remember during the outermost layout call on a thread.
class TMeasureMemory {
 public:
  TMeasureMemory() = default;
  TMeasureMemory(const TMeasureMemory&) = delete;
  TMeasureMemory& operator=(const TMeasureMemory&) = delete;

  // Forgets the measurements of the last pass and keeps their room.
  void Begin() {
    const bool Wrapped = ++Pass_ == 0;
    if (Wrapped) {
      // The oldest slots would look current.
      Measures_.Clear();
      Pass_ = 1;
    }
    Shapes.Begin(Wrapped);
    Edges.Begin(Wrapped);
    Slots_.clear();
    Hashed_.clear();
    Count_ = 0;
    Measuring = 0;
    Excess_ = 0;
  }

  // Gives back room this pass did not need (of the blocks, the larger half
  // of those it left empty; of a list or table, half when it was less than
  // an eighth full), so that memory a large document took goes after a few
  // layouts of small ones, while documents of alike sizes keep reusing it.
  void End() {
    const size_t Needed = Count_ == 0 ? 0 : std::bit_width((Count_ - 1) / kFirstBlock + 1);
    if (Blocks_.size() > Needed) Blocks_.resize(std::max(Needed, Blocks_.size() / 2));
    ShrinkList(Slots_);
    ShrinkList(Hashed_);
    Measures_.Shrink(Hashed_.size());
    Shapes.End();
    Edges.End();
  }

  // The slot of Item in this pass; none when it has none yet. The number a
  // box keeps may be left from another pass or another thread's memory, so
  // it counts only where that slot of this pass is the box's.
  TBoxSlot* Find(const TMarroRenderItem& Item) {
    const uint32_t I = Item.MeasureSlot;
    if (I >= Slots_.size() || Slots_[I].Item != &Item) return nullptr;
    return &Slots_[I];
  }

  // The number of Item's slot, made when it has none. Adding a slot may
  // move the others.
  uint32_t SlotOf(const TMarroRenderItem& Item) {
    if (Find(Item)) return Item.MeasureSlot;
    const auto I = static_cast<uint32_t>(Slots_.size());
    Slots_.push_back(
        {&Item, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kNoMeasure, 0, kNoMeasure});
    Item.MeasureSlot = I;
    return I;
  }

  TBoxSlot& FindOrAdd(const TMarroRenderItem& Item) { return Slots_[SlotOf(Item)]; }

  // Block K holds kFirstBlock << K records, from kFirstBlock * (2^K - 1) on.
  TStoredMeasure& At(uint32_t Index) {
    const int K = std::bit_width(Index / kFirstBlock + 1) - 1;
    return Blocks_[static_cast<size_t>(K)][Index + kFirstBlock - (size_t{kFirstBlock} << K)];
  }

  // The index of what the box of Slot answered to Key (whose hash with the
  // box is Hash) in this pass; kNoMeasure when it was not asked that.
  uint32_t FindMeasure(const TBoxSlot& Slot, const TMeasureKey& Key, uint64_t Hash) {
    if (Slot.Answers <= kThreadedAnswers) {
      for (uint32_t I = Slot.Latest; I != kNoMeasure;) {
        const TStoredMeasure& Stored = At(I);
        if (Stored.Key == Key) return I;
        I = Stored.Earlier;
      }
      return kNoMeasure;
    }
    return Measures_.Find(Hash, Pass_, [&](uint32_t Index) {
      const TStoredMeasure& Stored = At(Index);
      return Stored.Item == Slot.Item && Stored.Key == Key;
    });
  }

  // Stores what the box of slot number SlotIndex answered to Key (whose
  // hash with the box is Hash), and counts it; its index.
  uint32_t Add(uint32_t SlotIndex, const TMeasureKey& Key, uint64_t Hash,
               const TMeasureEntry& Entry) {
    if (Count_ == kFirstBlock * ((size_t{1} << Blocks_.size()) - 1)) {
      const size_t Size = size_t{kFirstBlock} << Blocks_.size();
      Blocks_.push_back(std::make_unique_for_overwrite<TStoredMeasure[]>(Size));
      AdviseFrameMemory(Blocks_.back().get(), Size * sizeof(TStoredMeasure));
    }
    TBoxSlot& Slot = Slots_[SlotIndex];
    const uint32_t Index = Count_++;
    At(Index) = {Slot.Item, Key, Entry, Slot.Latest};
    Slot.Latest = Index;
    Slot.Restored = Index;
    if (++Slot.Answers > kPlainAnswers) ++Excess_;
    if (Slot.Answers > kThreadedAnswers + 1) {
      Hash_(Hash, Index);
    } else if (Slot.Answers == kThreadedAnswers + 1) {
      // Too many to walk: this box's answers are looked up by their hash
      // from now on, the earlier ones too.
      for (uint32_t I = Index; I != kNoMeasure; I = At(I).Earlier) {
        const TStoredMeasure& Stored = At(I);
        Hash_(I == Index ? Hash : HashOf(*Stored.Item, Stored.Key), I);
      }
    }
    return Index;
  }

  TPass Pass() const { return Pass_; }

  // The grid, in pixels, to which the sizes asked of the box of Slot are
  // rounded; 0 while they are taken as asked.
  //
  // Flex boxes and tables nested in each other with percentages at each
  // level (a padding, a margin, a cell's width) ask the next level at
  // widths that all differ, a few times as many per level as they were
  // asked themselves: nested deep enough, the layout never ends. So once
  // the pass has stored kExcessBudget answers of boxes past their first
  // kPlainAnswers, which no page a person makes comes near, such boxes are
  // asked at whole pixels, each question moving by at most half a pixel;
  // and a box that still gives kFineAnswers more is asked at a grid twice
  // as coarse for every kAnswersPerStep after, until every size it is
  // asked rounds to zero. The deepest levels of such a nest are then laid
  // out more roughly, but the layout ends.
  float Grid(const TBoxSlot& Slot) const {
    if (Excess_ < kExcessBudget || Slot.Answers < kPlainAnswers) return 0;
    const uint32_t Past = Slot.Answers - kPlainAnswers;
    if (Past < kFineAnswers) return 1;
    const uint32_t Steps = std::min<uint32_t>((Past - kFineAnswers) / kAnswersPerStep + 1, 30);
    return std::ldexp(1.0f, static_cast<int>(Steps));
  }

  // Measurements running; layout calls made meanwhile are measurements too.
  int32_t Measuring = 0;
  TInternedValues<TRequestShape> Shapes;
  TInternedValues<TBoxEdges> Edges;

 private:
  static constexpr uint32_t kFirstBlock = 256;
  static constexpr uint32_t kPlainAnswers = 64;
  static constexpr uint32_t kExcessBudget = 250000;
  static constexpr uint32_t kFineAnswers = 2048;
  static constexpr uint32_t kAnswersPerStep = 512;
  // The most answers of a box found by walking them; a table cell gives
  // two or three.
  static constexpr uint32_t kThreadedAnswers = 8;

  template <typename T>
  static void ShrinkList(std::vector<T>& List) {
    if (List.capacity() > TSlotTable::kMinSlots && List.size() * 8 < List.capacity()) {
      std::vector<T> Smaller;
      Smaller.reserve(List.capacity() / 2);
      List.swap(Smaller);
    }
  }

  // Puts the record at Index in the table of hashed answers.
  void Hash_(uint64_t Hash, uint32_t Index) {
    Measures_.Add(Hash, Index, Hashed_.size(), Pass_, [this](size_t K) {
      const uint32_t Other = Hashed_[K];
      const TStoredMeasure& Stored = At(Other);
      return std::pair{Other, HashOf(*Stored.Item, Stored.Key)};
    });
    Hashed_.push_back(Index);
  }

  std::vector<std::unique_ptr<TStoredMeasure[]>> Blocks_;
  uint32_t Count_ = 0;
  uint32_t Excess_ = 0;
  // In the order the boxes were first asked in this pass.
  std::vector<TBoxSlot> Slots_;
  // The answers of boxes with more than kThreadedAnswers, by the hash of
  // the box and the request, and their indices in the order they were
  // added.
  TSlotTable Measures_;
  std::vector<uint32_t> Hashed_;
  TPass Pass_ = 0;
};

thread_local TMeasureMemory* CurrentPass = nullptr;

// Off (for tests only), every measurement is laid out anew.
std::atomic<bool> AnswerFromMemory{true};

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

bool IsPlainPercent(const TMarroCssLength& Length) {
  return !Length.IsPredefined() && !Length.IsCalc() && !Length.IsMathFunction() &&
         Length.Units() == cssUnitsPercentage;
}

bool OwnStyleReadsOpenHeight(const TMarroRenderItem& Item) {
  if (!Item.Element) return false;
  const TMarroCssProperties& Css = *Item.Element->GetCss();
  if (Css.Position != 0 && (TakesBase(Css.Offsets().Top) || TakesBase(Css.Offsets().Bottom)))
    return true;
  const bool MinHeight = TakesBase(Css.MinHeight());
  const bool AnyHeight = TakesBase(Css.Height()) || MinHeight || TakesBase(Css.MaxHeight());
  if (!AnyHeight && !TakesBase(Css.FlexBasis())) return false;
  // A plain percentage height, max-height or flex basis is set aside against
  // a height that is not definite; calc() and math functions may not be.
  // Replaced and positioned boxes size themselves by their own rules.
  if (Css.Position == mpAbsolute || Css.Position == mpFixed || Item.Element->IsReplaced())
    return true;
  for (const TMarroCssLength* Length :
       {&Css.Height(), &Css.MinHeight(), &Css.MaxHeight(), &Css.FlexBasis()}) {
    if (TakesBase(*Length) && !IsPlainPercent(*Length)) return true;
  }
  if (!MinHeight) return false;
  // A percentage min-height is read against it by a table of its own, and
  // by a column flex box of its items.
  if (Css.Display == mdTable || Css.Display == mdInlineTable) return true;
  const TMarroElement* Parent = Item.Parent ? Item.Parent->Element : nullptr;
  if (!Parent) return false;
  const TMarroCssProperties& ParentCss = *Parent->GetCss();
  return (ParentCss.Display == mdFlex || ParentCss.Display == mdInlineFlex) &&
         ParentCss.FlexDirection >= 2;
}

bool HasFloats(const TMarroFormattingContext* Context) {
  return Context && (!Context->LeftFloats.empty() || !Context->RightFloats.empty());
}

// Whether what a layout of Item gave may be remembered. A box with a
// formatting context of its own depends on nothing but the request. Any
// other box places floats in its parent's context and depends on those
// there and on where it starts among them, and is laid out every time;
// but a box of its content's width (width fit-content, min-content or
// max-content) is measured for that width alone, in a context of its own
// that holds no other float, and then depends on the request only: its
// width never depends on the floats outside it.
bool RemembersLayout(const TMarroRenderItem& Item, const TMarroFormattingContext* Context) {
  if (!Item.Element) return false;
  if (Item.Element->EstablishesFormattingContext()) return true;
  const TMarroCssLength& Width = Item.Element->GetCss()->Width();
  return Width.IsPredefined() && Width.PredefIndex() >= 1 && Context && Context->MeasuresAlone &&
         !HasFloats(Context);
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

// Whether a grid measured for its content's size at a definite height (a
// request of msmMeasuring) has rows of their content's height whatever that
// height's number: a plain percentage height with no min-height, and no
// percentage in its row gap or row sizes, which may resolve against it.
bool IsIntrinsicGrid(const TMarroCssProperties& Css) {
  if (Css.Display != mdGrid && Css.Display != mdInlineGrid) return false;
  if (!IsPlainPercent(Css.Height()) || !Css.MinHeight().IsPredefined()) return false;
  if (TakesBase(Css.MaxHeight()) || TakesBase(Css.FlexBasis()) || TakesBase(Css.RowGap()))
    return false;
  if (const std::vector<TMarroCssLength>* Rows = Css.GridTemplateRows()) {
    for (const TMarroCssLength& Row : *Rows)
      if (TakesBase(Row)) return false;
  }
  return true;
}

// Whether a measurement of Item (a request of msmMeasuring) at a definite
// height may depend on that height's number; remembered per box for the pass.
// A box whose own height, limits and offsets take nothing from it hands what
// it holds the number as an indefinite height, or none; a grid of a
// percentage height measured so sizes its rows by their content and hands
// its items its own height, a definite one, or their rows'. Grids of
// growing rows nested in each other so ask the levels under them at the
// height each level above them measured them at, and no level reads it.
bool ReadsMeasuredHeight(TMeasureMemory& Memory, const TMarroRenderItem& Item) {
  if (!Item.Element) return ReadsOpenHeight(Memory, Item);
  const TMarroCssProperties& Css = *Item.Element->GetCss();
  if (OwnStyleReadsOpenHeight(Item)) return true;
  if (!TakesBase(Css.Height()) && !TakesBase(Css.MinHeight()) && !TakesBase(Css.MaxHeight()) &&
      !TakesBase(Css.FlexBasis()))
    return ReadsOpenHeight(Memory, Item);
  if (Css.Position == mpAbsolute || Css.Position == mpFixed || !IsIntrinsicGrid(Css)) return true;
  if (const TBoxSlot* Slot = Memory.Find(Item); Slot && Slot->ReadsMeasuredHeight != kUnknown)
    return Slot->ReadsMeasuredHeight != 0;
  bool Reads = false;
  for (const auto& Child : Item.Children) {
    if (ReadsMeasuredHeight(Memory, *Child)) {
      Reads = true;
      break;
    }
  }
  Memory.FindOrAdd(Item).ReadsMeasuredHeight = Reads ? 1 : 0;
  return Reads;
}

// What a walk over a box's style lets through as taking no share of the
// width it is measured at.
enum class TRoomReads : uint8_t {
  // Nothing: the box is laid out as it stands.
  Plain,
  // Percentage margins and padding, and floats: measured for its content's
  // size a box resolves the first against nothing and counts floats by their
  // widths.
  Content,
  // Those, and percentage min and max widths too: measured for its
  // content's size at an unbounded width they limit nothing, and at a width
  // of 0 they do not limit the width the box would like.
  ContentSaveLimits,
};

// Whether the box's own style takes a share of the width it is measured at,
// or has it fill that width: a percentage size, edge, indent or offset,
// flexible or percentage columns, a flex box, a table, a float, a replaced
// or positioned box, text aligned other than to the left, less what Reads
// lets through.
bool OwnStyleTakesWidth(const TMarroRenderItem& Item, TRoomReads Reads) {
  const bool Edges = Reads == TRoomReads::Plain;
  const TMarroCssProperties& Css = *Item.Element->GetCss();
  switch (Css.Display) {
    case mdInlineText:
      return false;
    case mdBlock:
    case mdInline:
    case mdInlineBlock:
    case mdListItem:
    case mdFlowRoot:
    case mdGrid:
    case mdInlineGrid:
      break;
    default:
      return true;
  }
  // Measured for its content's size, a box holding floats is as wide as
  // they and what stands beside them, wherever they sit.
  const bool FloatTakes = Css.Float != mefNone && Edges;
  if (Item.Element->IsReplaced() || FloatTakes || Css.TextAlign != 0 ||
      (Css.Position != mpStatic && Css.Position != mpRelative))
    return true;
  for (const TMarroCssLength* Length :
       {&Css.Width(), &Css.TextIndent(), &Css.Offsets().Left, &Css.Offsets().Right}) {
    if (TakesBase(*Length)) return true;
  }
  if (Reads != TRoomReads::ContentSaveLimits &&
      (TakesBase(Css.MinWidth()) || TakesBase(Css.MaxWidth())))
    return true;
  if (Edges) {
    for (const TMarroCssLength* Length :
         {&Css.Margins().Left, &Css.Margins().Right, &Css.Paddings().Left, &Css.Paddings().Right}) {
      if (TakesBase(*Length)) return true;
    }
  }
  if (Css.Display == mdGrid || Css.Display == mdInlineGrid) {
    if (TakesBase(Css.ColumnGap())) return true;
    if (const std::vector<TMarroCssLength>* Columns = Css.GridTemplateColumns()) {
      for (const TMarroCssLength& Column : *Columns)
        if (TakesBase(Column) || (!Column.IsPredefined() && Column.Units() == cssUnitsFr))
          return true;
    }
  }
  return false;
}

// Remembered per box for the pass when there is one, apart for each Reads.
bool WidthOnlyRoom(TMeasureMemory* Memory, const TMarroRenderItem& Item, TRoomReads Reads) {
  if (!Item.Element || Item.Element->GetCss()->Display == mdNone) return true;
  if (OwnStyleTakesWidth(Item, Reads)) return false;
  if (Item.Children.empty()) return true;
  const auto Field = Reads == TRoomReads::Plain     ? &TBoxSlot::WidthOnlyRoom
                     : Reads == TRoomReads::Content ? &TBoxSlot::ContentWidthOnlyRoom
                                                    : &TBoxSlot::ContentWidthOnlyRoomSaveLimits;
  if (Memory) {
    if (const TBoxSlot* Slot = Memory->Find(Item); Slot && Slot->*Field != kUnknown)
      return Slot->*Field != 0;
  }
  bool Only = true;
  for (const auto& Child : Item.Children) {
    if (!WidthOnlyRoom(Memory, *Child, Reads)) {
      Only = false;
      break;
    }
  }
  // Looked up again: the children's answers may have moved the slots.
  if (Memory) Memory->FindOrAdd(Item).*Field = Only ? 1 : 0;
  return Only;
}

// Value rounded to Grid; a size that stands for no limit is left alone.
float OnGrid(float Value, float Grid) {
  if (!(std::fabs(Value) < 1e6f)) return Value;
  return std::round(Value / Grid) * Grid;
}

TMeasureKey KeyFor(TMeasureMemory& Memory, const TMarroRenderItem& Item,
                   const TMarroContainingBlock& Block, bool SecondPass) {
  TMarroContainingBlock Asked = Block;
  const bool OpenHeight = !(Block.SizeMode & msmFixedHeight) && Block.Height.Value != 0 &&
                          (Block.Height.Kind == mskAuto || IsTableCell(Item)) &&
                          !ReadsOpenHeight(Memory, Item);
  const bool MeasuredHeight = (Block.SizeMode & msmMeasuring) &&
                              !(Block.SizeMode & msmFixedHeight) && Block.Height.Value != 0 &&
                              Block.Height.Kind != mskAuto && !IsTableCell(Item) &&
                              !ReadsMeasuredHeight(Memory, Item);
  if (OpenHeight || MeasuredHeight) Asked.Height.Value = 0;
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
  const bool Recomputed = (Block.SizeMode & msmMeasuring) != 0 ||
                          (Block.SizeMode & (msmFixedWidth | msmFixedHeight)) == 0;
  TRequestShape Shape{
      {Asked.MinWidth.Value, Asked.MaxWidth.Value, Asked.MinHeight.Value, Asked.MaxHeight.Value},
      {Asked.Width.Kind, Asked.RenderWidth.Kind, Asked.Height.Kind, Asked.MinWidth.Kind,
       Asked.MaxWidth.Kind, Asked.MinHeight.Kind, Asked.MaxHeight.Kind},
      SecondPass,
      Asked.SizeMode,
      Asked.ContextIndex,
      Recomputed ? kNoMeasure
                 : Memory.Edges.IndexOf({Item.Margins, Item.Padding, Item.Borders}, Memory.Pass()),
  };
  return {Asked.Width.Value, Asked.RenderWidth.Value, Asked.Height.Value,
          Memory.Shapes.IndexOf(Shape, Memory.Pass())};
}

}  // namespace

bool ReadsWidthOnlyAsRoom(const TMarroRenderItem& Item) {
  return WidthOnlyRoom(CurrentPass, Item, TRoomReads::Plain);
}

bool MeasuresAlikeAtAnyWidth(const TMarroRenderItem& Item) {
  return WidthOnlyRoom(CurrentPass, Item, TRoomReads::Content);
}

bool MeasuresAlikeAtAnyWidthSaveLimits(const TMarroRenderItem& Item) {
  return WidthOnlyRoom(CurrentPass, Item, TRoomReads::ContentSaveLimits);
}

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
  const bool Remembers = RemembersLayout(*this, Context);
  TMeasureKey Key{};
  uint64_t Hash = 0;
  TMarroContainingBlock Snapped;
  const TMarroContainingBlock* Asked = &Block;
  if (Remembers) {
    if (const TBoxSlot* Slot = Memory.Find(*this)) {
      if (const float Grid = Memory.Grid(*Slot); Grid > 0) {
        Snapped = Block;
        Snapped.Width.Value = OnGrid(Block.Width.Value, Grid);
        Snapped.RenderWidth.Value += Snapped.Width.Value - Block.Width.Value;
        Snapped.Height.Value = OnGrid(Block.Height.Value, Grid);
        for (TMarroTypedSize* Limit :
             {&Snapped.MinWidth, &Snapped.MaxWidth, &Snapped.MinHeight, &Snapped.MaxHeight})
          Limit->Value = OnGrid(Limit->Value, Grid);
        Asked = &Snapped;
      }
    }
    Key = KeyFor(Memory, *this, *Asked, SecondPass);
    Hash = HashOf(*this, Key);
    // Asking the key may have added slots, and moved this one.
    TBoxSlot& Slot = Memory.FindOrAdd(*this);
    if (const uint32_t I = AnswerFromMemory ? Memory.FindMeasure(Slot, Key, Hash) : kNoMeasure;
        I != kNoMeasure) {
      const TMeasureEntry& Entry = Memory.At(I).Entry;
      const TBoxEdges& Edges = Memory.Edges[Entry.Edges];
      Margins = Edges.Margins;
      Padding = Edges.Padding;
      Borders = Edges.Borders;
      Pos.Init(X + Entry.DX, Y + Entry.DY, Entry.Width, Entry.Height);
      NaturalWidth = Entry.NaturalWidth;
      RelativeShifted = Entry.RelativeShifted;
      Remembered = true;
      Slot.Restored = I;
      return Entry.Result;
    }
  }

  ++Memory.Measuring;
  const float Result = LayoutBox(X, Y, *Asked, Context, SecondPass);
  --Memory.Measuring;
  if (!Remembers) return Result;

  const TMeasureEntry Entry{Result,
                            Pos.X - X,
                            Pos.Y - Y,
                            Pos.Width,
                            Pos.Height,
                            NaturalWidth,
                            GetFirstBaseline(),
                            GetLastBaseline(),
                            Memory.Edges.IndexOf({Margins, Padding, Borders}, Memory.Pass()),
                            RelativeShifted};
  // What the box holds agrees with the entry; its baselines are taken from
  // there too, so that a parent asking for its own need not walk down. The
  // layout may have added boxes, and moved the slots with them.
  Remembered = true;
  Memory.Add(Memory.SlotOf(*this), Key, Hash, Entry);
  return Result;
}

TMarroRenderItem::TMeasuringScope::TMeasuringScope() : Counted_(CurrentPass != nullptr) {
  if (Counted_) ++CurrentPass->Measuring;
}

TMarroRenderItem::TMeasuringScope::~TMeasuringScope() {
  if (Counted_) --CurrentPass->Measuring;
}

void TMarroRenderItem::RememberMeasuresForTesting(bool On) {
  AnswerFromMemory = On;
}

bool TMarroRenderItem::IsMeasuring() {
  return CurrentPass && CurrentPass->Measuring > 0;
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
