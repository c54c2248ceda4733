// Declared values and the cascade insert.
#include "marro/css/style.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "marro/css/style_vars.h"

namespace marro {

const TMarroCalcContext* CalcContext = nullptr;

// ---------------------------------------------------------------------------
// TMarroPropertyValue

template <class T>
struct TMarroPropertyValue::TItems {
  static_assert(std::is_trivially_copyable_v<T>);
  size_t Count;

  // The items follow the header, aligned for T.
  static constexpr size_t kOffset = (sizeof(size_t) + alignof(T) - 1) / alignof(T) * alignof(T);
  static size_t BlockSize(size_t Count) { return kOffset + Count * sizeof(T); }
  const T* Data() const {
    return reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(this) + kOffset);
  }
  T* Data() { return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(this) + kOffset); }
};

struct TMarroPropertyValue::TTokensPayload {
  // The value as written when it was kept as text (Tokens are built from it,
  // at Depth, on first use, and it is then dropped), followed by the base
  // URL of the tokens' url()s: one block for both.
  std::string Chars;
  size_t SourceLength = 0;
  int32_t Depth = 0;
  bool Built = true;
  // When not Built: builds Tokens in place of the source text.
  std::shared_ptr<const TMarroTokenExpansion> Expansion;
  TMarroCssTokenList Tokens;
  // Values besides the first that hold this block: the copies an element's
  // declared style takes of its rules' unparsed values (a rule of a thousand
  // custom properties matched by every paragraph) read the rule's block,
  // tokens built once, until a copy is changed.
  uint32_t Sharers = 0;

  std::string_view Source() const { return std::string_view(Chars).substr(0, SourceLength); }
  std::string_view Text() const { return std::string_view(Chars).substr(SourceLength); }
  void SetText(std::string_view Text) {
    Chars.resize(SourceLength);
    Chars.append(Text);
  }
  void DropSource() {
    Chars.erase(0, SourceLength);
    SourceLength = 0;
  }
};

struct TMarroPropertyValue::TSharedText {
  std::string Text;
  // Values besides the first that hold this block.
  uint32_t Sharers = 0;
};

void TMarroPropertyValue::CopyScalars(const TMarroPropertyValue& Source) {
  Kind = Source.Kind;
  Important = Source.Important;
  HasVar = Source.HasVar;
  Deferred = Source.Deferred;
  Order = Source.Order;
  IntValue = Source.IntValue;
  Number = Source.Number;
  Length = Source.Length;
  Color = Source.Color;
}

bool TMarroPropertyValue::SameScalars(const TMarroPropertyValue& Other) const {
  // The colour's own equality takes currentcolor for black.
  return Kind == Other.Kind && Important == Other.Important && HasVar == Other.HasVar &&
         Deferred == Other.Deferred && Order == Other.Order && IntValue == Other.IntValue &&
         Number == Other.Number && Length == Other.Length && Color == Other.Color &&
         Color.IsCurrentColor == Other.Color.IsCurrentColor;
}

bool TMarroPropertyValue::SameInlineValue(const TMarroPropertyValue& Other) const {
  return !Payload_ && !Other.Payload_ && SameScalars(Other);
}

bool TMarroPropertyValue::SameValue(const TMarroPropertyValue& Other) const {
  if (!Payload_ && !Other.Payload_) return SameScalars(Other);
  if (PayloadType_ != Other.PayloadType_ || HasVar || Deferred || !SameScalars(Other))
    return false;
  const auto SameItems = [](auto A, auto B) { return std::ranges::equal(A, B); };
  switch (PayloadType_) {
    case ptNone:
      return true;
    case ptText:
    case ptSharedText:
      return Text() == Other.Text();
    case ptInts:
      return SameItems(IntList(), Other.IntList());
    case ptLengths:
      return SameItems(LengthList(), Other.LengthList());
    case ptSizes:
      return SameItems(SizeList(), Other.SizeList());
    case ptStrings:
      return StringList() == Other.StringList();
    case ptTokens:
      // Tokens are not compared item by item: copies of one rule's value
      // read one block, which is what siblings declared alike hold.
      return Payload_ == Other.Payload_;
  }
  return false;
}

TMarroPropertyValue& TMarroPropertyValue::operator=(TMarroPropertyValue&& Other) noexcept {
  if (this == &Other) return *this;
  if (OwnsPayload()) FreePayload();
  CopyScalars(Other);
  PayloadType_ = Other.PayloadType_;
  PayloadInArena_ = Other.PayloadInArena_;
  Payload_ = Other.Payload_;
  Other.PayloadType_ = ptNone;
  Other.PayloadInArena_ = false;
  Other.Payload_ = nullptr;
  return *this;
}

void TMarroPropertyValue::FreePayload() {
  switch (PayloadType_) {
    case ptStrings:
      delete static_cast<std::vector<std::string>*>(Payload_);
      break;
    case ptTokens: {
      auto* Payload = static_cast<TTokensPayload*>(Payload_);
      if (Payload->Sharers == 0)
        delete Payload;
      else
        --Payload->Sharers;
      break;
    }
    case ptSharedText: {
      auto* Payload = static_cast<TSharedText*>(Payload_);
      if (Payload->Sharers == 0)
        delete Payload;
      else
        --Payload->Sharers;
      break;
    }
    default:
      ::operator delete(Payload_);
      break;
  }
  Payload_ = nullptr;
  PayloadType_ = ptNone;
}

namespace {

// The arena of the style whose declarations are being read, if it has one.
thread_local TMarroArena* PayloadArenaInUse = nullptr;

}  // namespace

TMarroArena* SwapPayloadArena(TMarroArena* Arena) {
  TMarroArena* const Previous = PayloadArenaInUse;
  PayloadArenaInUse = Arena;
  return Previous;
}

template <class T>
void TMarroPropertyValue::SetItems(TPayloadType Type, std::span<const T> Items) {
  FreeLists();
  if (Items.empty() && Type != ptText) {
    // An empty list needs no block: readers see no items either way.
    PayloadType_ = Type;
    return;
  }
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static_assert(alignof(T) <= alignof(size_t));
  // Where the list will be kept in the end, so that it is never copied there.
  TMarroArena* const Arena = PayloadArenaInUse;
  const size_t Size = TItems<T>::BlockSize(Items.size());
  auto* Block = static_cast<TItems<T>*>(Arena ? Arena->Allocate(Size, alignof(size_t))
                                              : ::operator new(Size));
  Block->Count = Items.size();
  if (!Items.empty())
    std::memcpy(static_cast<void*>(Block->Data()), Items.data(), Items.size_bytes());
  Payload_ = Block;
  PayloadType_ = Type;
  PayloadInArena_ = Arena != nullptr;
}

template <class T>
std::span<const T> TMarroPropertyValue::ItemsOf(TPayloadType Type) const {
  if (PayloadType_ != Type || !Payload_) return {};
  const auto* Block = static_cast<const TItems<T>*>(Payload_);
  return {Block->Data(), Block->Count};
}

TMarroPropertyValue::TTokensPayload& TMarroPropertyValue::TokensPayload() {
  if (PayloadType_ == ptTokens && Payload_) {
    auto* Payload = static_cast<TTokensPayload*>(Payload_);
    if (Payload->Sharers == 0) return *Payload;
    // About to be changed: this value takes a block of its own.
    auto* Own = new TTokensPayload;
    Own->Chars = Payload->Chars;
    Own->SourceLength = Payload->SourceLength;
    Own->Depth = Payload->Depth;
    Own->Built = Payload->Built;
    Own->Expansion = Payload->Expansion;
    if (Payload->Built) CloneCssTokens(Payload->Tokens, Own->Tokens);
    --Payload->Sharers;
    Payload_ = Own;
    return *Own;
  }
  FreeLists();
  auto* Payload = new TTokensPayload;
  Payload_ = Payload;
  PayloadType_ = ptTokens;
  return *Payload;
}

std::string_view TMarroPropertyValue::Text() const {
  if (PayloadType_ == ptTokens) return static_cast<const TTokensPayload*>(Payload_)->Text();
  if (PayloadType_ == ptSharedText) return static_cast<const TSharedText*>(Payload_)->Text;
  const std::span<const char> Text = ItemsOf<char>(ptText);
  return {Text.data(), Text.size()};
}

void TMarroPropertyValue::SetText(std::string_view Value) {
  if (PayloadType_ == ptTokens) {
    TokensPayload().SetText(Value);
  } else if (!Value.empty() || PayloadType_ == ptText || PayloadType_ == ptSharedText) {
    SetItems<char>(ptText, Value);
  }
}

const TMarroCssTokenList& TMarroPropertyValue::Tokens() const {
  static const TMarroCssTokenList kEmpty;
  if (PayloadType_ != ptTokens) return kEmpty;
  auto& Payload = *static_cast<TTokensPayload*>(Payload_);
  if (!Payload.Built && Payload.Expansion) {
    Payload.Expansion->Expand(Payload.Tokens);
    Payload.Expansion.reset();
    Payload.Built = true;
  } else if (!Payload.Built) {
    // The same reading the declaration's own got: its views, read at the
    // depth it was read at, whitespace dropped at every level.
    TMarroCssTokenViews Views;
    TokenizeCssViews(Payload.Source(), Views);
    TMarroCssViewReader Reader(Views);
    Reader.BuildComponentValues(0, Reader.Size(), Payload.Depth, true, Payload.Tokens);
    Payload.Built = true;
  }
  return Payload.Tokens;
}

const TMarroTokenExpansion* TMarroPropertyValue::Expansion() const {
  if (PayloadType_ != ptTokens) return nullptr;
  const auto& Payload = *static_cast<const TTokensPayload*>(Payload_);
  return Payload.Built ? nullptr : Payload.Expansion.get();
}

void TMarroPropertyValue::AppendTokensTo(TMarroCssTokenList& Out) const {
  if (PayloadType_ == ptTokens) {
    const auto& Payload = *static_cast<const TTokensPayload*>(Payload_);
    if (!Payload.Built && Payload.Expansion) {
      Payload.Expansion->Expand(Out);
      return;
    }
  }
  // One token at a time: Out grows by doubling, as many values appended to
  // one list in turn need (a reserve of each one's size would copy the list
  // every time).
  for (const auto& Token : Tokens()) Out.push_back(CloneCssToken(Token.get()));
}

TMarroCssTokenList& TMarroPropertyValue::MutableTokens() {
  Tokens();
  TTokensPayload& Payload = TokensPayload();
  // Changed tokens no longer match the text.
  Payload.DropSource();
  return Payload.Tokens;
}

std::span<const int32_t> TMarroPropertyValue::IntList() const {
  return ItemsOf<int32_t>(ptInts);
}

std::span<const TMarroCssLength> TMarroPropertyValue::LengthList() const {
  return ItemsOf<TMarroCssLength>(ptLengths);
}

const std::vector<std::string>& TMarroPropertyValue::StringList() const {
  static const std::vector<std::string> kEmpty;
  return PayloadType_ == ptStrings ? *static_cast<const std::vector<std::string>*>(Payload_)
                                   : kEmpty;
}

std::span<const TMarroCssSize> TMarroPropertyValue::SizeList() const {
  return ItemsOf<TMarroCssSize>(ptSizes);
}

void TMarroPropertyValue::InitInherit(bool AImportant) {
  Clear();
  Kind = pvkInherit;
  Important = AImportant;
}

void TMarroPropertyValue::InitInitial(bool AImportant) {
  Clear();
  Kind = pvkInitial;
  Important = AImportant;
}

void TMarroPropertyValue::InitInteger(int32_t Value, bool AImportant) {
  Clear();
  Kind = pvkInteger;
  Important = AImportant;
  IntValue = Value;
}

void TMarroPropertyValue::InitLength(const TMarroCssLength& Value, bool AImportant) {
  Clear();
  Kind = pvkLength;
  Important = AImportant;
  Length = Value;
}

void TMarroPropertyValue::InitNumber(float Value, bool AImportant) {
  Clear();
  Kind = pvkNumber;
  Important = AImportant;
  Number = Value;
}

void TMarroPropertyValue::InitColor(const TMarroWebColor& Value, bool AImportant) {
  Clear();
  Kind = pvkColor;
  Important = AImportant;
  Color = Value;
}

void TMarroPropertyValue::InitString(std::string_view Value, bool AImportant) {
  Clear();
  Kind = pvkString;
  Important = AImportant;
  SetText(Value);
}

void TMarroPropertyValue::InitIntegerList(std::span<const int32_t> List, bool AImportant) {
  Clear();
  Kind = pvkIntegerList;
  Important = AImportant;
  SetItems(ptInts, List);
}

void TMarroPropertyValue::InitLengthList(std::span<const TMarroCssLength> List, bool AImportant) {
  Clear();
  Kind = pvkLengthList;
  Important = AImportant;
  SetItems(ptLengths, List);
}

void TMarroPropertyValue::InitStringList(std::vector<std::string>&& List, bool AImportant) {
  Clear();
  Kind = pvkStringList;
  Important = AImportant;
  Payload_ = new std::vector<std::string>(std::move(List));
  PayloadType_ = ptStrings;
}

void TMarroPropertyValue::InitSizeList(std::span<const TMarroCssSize> List, bool AImportant) {
  Clear();
  Kind = pvkSizeList;
  Important = AImportant;
  SetItems(ptSizes, List);
}

void TMarroPropertyValue::InitTokens(TMarroCssTokenList&& List, bool AImportant, bool AHasVar) {
  Clear();
  Kind = pvkTokens;
  Important = AImportant;
  HasVar = AHasVar;
  TokensPayload().Tokens = std::move(List);
}

void TMarroPropertyValue::InitTokensFromExpansion(
    std::shared_ptr<const TMarroTokenExpansion> Expansion, bool AImportant) {
  Clear();
  Kind = pvkTokens;
  Important = AImportant;
  TTokensPayload& Payload = TokensPayload();
  Payload.Expansion = std::move(Expansion);
  Payload.Built = false;
}

void TMarroPropertyValue::InitTokensFromSource(std::string_view Source, int32_t Depth,
                                               std::string_view BaseUrl, bool AImportant,
                                               bool AHasVar) {
  Clear();
  Kind = pvkTokens;
  Important = AImportant;
  HasVar = AHasVar;
  TTokensPayload& Payload = TokensPayload();
  Payload.Chars.reserve(Source.size() + BaseUrl.size());
  Payload.Chars.assign(Source);
  Payload.Chars.append(BaseUrl);
  Payload.SourceLength = Source.size();
  Payload.Depth = Depth;
  Payload.Built = false;
}

void TMarroPropertyValue::MoveIntoArena(TMarroArena& Arena) {
  if (!OwnsPayload() || PayloadType_ == ptStrings || PayloadType_ == ptTokens) return;
  // Every items block has the same header; its size is read through the
  // type it holds.
  size_t Size = 0;
  switch (PayloadType_) {
    case ptText:
      Size = TItems<char>::BlockSize(static_cast<TItems<char>*>(Payload_)->Count);
      break;
    case ptInts:
      Size = TItems<int32_t>::BlockSize(static_cast<TItems<int32_t>*>(Payload_)->Count);
      break;
    case ptLengths:
      Size = TItems<TMarroCssLength>::BlockSize(
          static_cast<TItems<TMarroCssLength>*>(Payload_)->Count);
      break;
    case ptSizes:
      Size = TItems<TMarroCssSize>::BlockSize(static_cast<TItems<TMarroCssSize>*>(Payload_)->Count);
      break;
    default:
      return;
  }
  void* Copy = Arena.Allocate(Size, alignof(size_t));
  std::memcpy(Copy, Payload_, Size);
  ::operator delete(Payload_);
  Payload_ = Copy;
  PayloadInArena_ = true;
}

void TMarroPropertyValue::DeepCopy(const TMarroPropertyValue& Source, TMarroPropertyValue& Dest) {
  if (&Source == &Dest) return;
  Dest.FreeLists();
  Dest.CopyScalars(Source);
  switch (Source.PayloadType_) {
    case ptNone:
      break;
    case ptText:
    case ptSharedText: {
      const std::string_view Text = Source.Text();
      Dest.SetItems(ptText, std::span<const char>(Text.data(), Text.size()));
      break;
    }
    case ptInts:
      Dest.SetItems(ptInts, Source.IntList());
      break;
    case ptLengths:
      Dest.SetItems(ptLengths, Source.LengthList());
      break;
    case ptSizes:
      Dest.SetItems(ptSizes, Source.SizeList());
      break;
    case ptStrings:
      Dest.Payload_ = new std::vector<std::string>(Source.StringList());
      Dest.PayloadType_ = ptStrings;
      break;
    case ptTokens: {
      const auto& Original = *static_cast<const TTokensPayload*>(Source.Payload_);
      TTokensPayload& Copy = Dest.TokensPayload();
      Copy.Chars = Original.Chars;
      Copy.SourceLength = Original.SourceLength;
      Copy.Depth = Original.Depth;
      Copy.Built = Original.Built;
      Copy.Expansion = Original.Expansion;
      // The text is cheaper to copy than tokens are to clone, and a copy of
      // a value kept as text builds its tokens only when they are read.
      if (Original.Built) CloneCssTokens(Original.Tokens, Copy.Tokens);
      break;
    }
  }
}

void TMarroPropertyValue::SharedCopy(const TMarroPropertyValue& Source, TMarroPropertyValue& Dest) {
  if (&Source == &Dest) return;
  if ((Source.PayloadType_ != ptTokens && Source.PayloadType_ != ptSharedText) ||
      !Source.Payload_) {
    DeepCopy(Source, Dest);
    return;
  }
  Dest.FreeLists();
  Dest.CopyScalars(Source);
  if (Source.PayloadType_ == ptTokens)
    ++static_cast<TTokensPayload*>(Source.Payload_)->Sharers;
  else
    ++static_cast<TSharedText*>(Source.Payload_)->Sharers;
  Dest.Payload_ = Source.Payload_;
  Dest.PayloadType_ = Source.PayloadType_;
}

void TMarroPropertyValue::ShareText() {
  if (PayloadType_ != ptText || !Payload_) return;
  auto* Shared = new TSharedText;
  Shared->Text = Text();
  FreeLists();
  Payload_ = Shared;
  PayloadType_ = ptSharedText;
}

// ---------------------------------------------------------------------------
// TMarroPropertyMap

namespace {

// Lists up to this long are searched id by id.
constexpr size_t kLinearSearchLimit = 16;

size_t SlotOf(int32_t Id, size_t Mask) {
  return (static_cast<uint32_t>(Id) * 0x9E3779B1u >> 7) & Mask;
}

using TEntry = TMarroPropertyMap::value_type;
static_assert(alignof(TEntry) >= alignof(int32_t));

// Room for Capacity entries followed by Capacity ids.
TEntry* AllocateEntries(size_t Capacity) {
  return static_cast<TEntry*>(::operator new(Capacity*(sizeof(TEntry) + sizeof(int32_t))));
}

int32_t* IdsAfter(TEntry* Entries, size_t Capacity) {
  return reinterpret_cast<int32_t*>(Entries + Capacity);
}

}  // namespace

size_t TMarroPropertyMap::IndexOf(int32_t Id) const {
  // A map that reads a shared block reads its table of positions too.
  const std::vector<uint32_t>& Slots = Shared_ ? Shared_->Slots_ : Slots_;
  if (Slots.empty()) {
    if ((IdBits_ & IdBit(Id)) == 0) return Size_;
    for (size_t I = 0; I < Size_; ++I)
      if (Ids_[I] == Id) return I;
    return Size_;
  }
  const size_t Mask = Slots.size() - 1;
  for (size_t Slot = SlotOf(Id, Mask);; Slot = (Slot + 1) & Mask) {
    const uint32_t Entry = Slots[Slot];
    if (Entry == 0) return Size_;
    if (Ids_[Entry - 1] == Id) return Entry - 1;
  }
}

void TMarroPropertyMap::Rehash() {
  // At most half the slots in use keeps the probe sequences short.
  size_t Size = 32;
  while (Size < size_t{Size_} * 2) Size *= 2;
  Slots_.assign(Size, 0);
  const size_t Mask = Size - 1;
  for (size_t I = 0; I < Size_; ++I) {
    size_t Slot = SlotOf(Ids_[I], Mask);
    while (Slots_[Slot] != 0) Slot = (Slot + 1) & Mask;
    Slots_[Slot] = static_cast<uint32_t>(I + 1);
  }
}

void TMarroPropertyMap::reserve(size_t Count) {
  if (Shared_) Unshare();
  if (Count <= Capacity_) return;
  TEntry* Entries = AllocateEntries(Count);
  int32_t* Ids = IdsAfter(Entries, Count);
  for (size_t I = 0; I < Size_; ++I) {
    new (Entries + I) TEntry(std::move(Entries_[I]));
    Entries_[I].~TEntry();
    Ids[I] = Ids_[I];
  }
  if (!InArena_) ::operator delete(Entries_);
  InArena_ = false;
  Entries_ = Entries;
  Ids_ = Ids;
  Capacity_ = static_cast<uint32_t>(Count);
}

TMarroPropertyValue* TMarroPropertyMap::PlaceFor(int32_t Id, bool Important, int32_t Order) {
  if (Shared_) Unshare();
  const size_t Index = IndexOf(Id);
  Owners_ = kAllMayOwn;
  if (Index < Size_) {
    TMarroPropertyValue& Stored = Entries_[Index].second;
    const bool KeepStored =
        (Stored.Important && !Important) || (Stored.Important == Important && Stored.Order > Order);
    return KeepStored ? nullptr : &Stored;
  }
  if (Size_ == Capacity_) reserve(Capacity_ < 4 ? 8 : size_t{Capacity_} * 2);
  TEntry* Entry = new (Entries_ + Size_)
      TEntry(std::piecewise_construct, std::forward_as_tuple(Id), std::forward_as_tuple());
  Ids_[Size_] = Id;
  IdBits_ |= IdBit(Id);
  ++Size_;
  if (Size_ > kLinearSearchLimit) {
    if (size_t{Size_} * 2 > Slots_.size()) {
      Rehash();
    } else {
      const size_t Mask = Slots_.size() - 1;
      size_t Slot = SlotOf(Id, Mask);
      while (Slots_[Slot] != 0) Slot = (Slot + 1) & Mask;
      Slots_[Slot] = Size_;
    }
  }
  return &Entry->second;
}

void TMarroPropertyMap::TakeCompact(TMarroPropertyMap& Source, TMarroArena* Arena) {
  if (&Source == this) return;
  Release();
  if (Source.Shared_) Source.Unshare();
  if (Source.Size_ == 0) {
    Source.clear();
    return;
  }
  InArena_ = Arena != nullptr;
  Entries_ = Arena ? static_cast<TEntry*>(Arena->Allocate(
                         Source.Size_ * (sizeof(TEntry) + sizeof(int32_t)), alignof(TEntry)))
                   : AllocateEntries(Source.Size_);
  Capacity_ = Source.Size_;
  Ids_ = IdsAfter(Entries_, Capacity_);
  uint64_t Owners = Source.Size_ > 64 ? kAllMayOwn : 0;
  for (size_t I = 0; I < Source.Size_; ++I) {
    new (Entries_ + I) TEntry(std::move(Source.Entries_[I]));
    Ids_[I] = Source.Ids_[I];
    TMarroPropertyValue& Value = Entries_[I].second;
    if (!Value.OwnsPayload()) continue;
    if (Arena) Value.MoveIntoArena(*Arena);
    if (I < 64 && Value.OwnsPayload()) Owners |= uint64_t{1} << I;
  }
  Owners_ = Owners;
  Size_ = Source.Size_;
  IdBits_ = Source.IdBits_;
  Slots_.assign(Source.Slots_.begin(), Source.Slots_.end());
  // Every entry left behind was moved from and owns nothing.
  Source.Owners_ = 0;
  Source.clear();
}

void TMarroPropertyMap::clear() {
  if (Shared_) {
    // The entries are the block's: the map lets go of them and has no room.
    Shared_.reset();
    Entries_ = nullptr;
    Ids_ = nullptr;
    Capacity_ = 0;
    InArena_ = false;
  }
  // Without a payload an entry's destructor does nothing, so only the
  // entries that may own one are destroyed.
  if (Owners_ == kAllMayOwn) {
    std::destroy_n(Entries_, Size_);
  } else {
    for (uint64_t Owners = Owners_; Owners != 0; Owners &= Owners - 1)
      std::destroy_at(Entries_ + std::countr_zero(Owners));
  }
  Owners_ = 0;
  Size_ = 0;
  IdBits_ = 0;
  Slots_.clear();
}

void TMarroPropertyMap::Release() {
  clear();
  if (!InArena_) ::operator delete(Entries_);
  InArena_ = false;
  Entries_ = nullptr;
  Ids_ = nullptr;
  Capacity_ = 0;
}

void TMarroPropertyMap::Swap(TMarroPropertyMap& Other) noexcept {
  std::swap(Entries_, Other.Entries_);
  std::swap(Ids_, Other.Ids_);
  std::swap(Size_, Other.Size_);
  std::swap(Capacity_, Other.Capacity_);
  std::swap(InArena_, Other.InArena_);
  std::swap(Owners_, Other.Owners_);
  std::swap(IdBits_, Other.IdBits_);
  Slots_.swap(Other.Slots_);
  Shared_.swap(Other.Shared_);
}

void TMarroPropertyMap::ReadShared(std::shared_ptr<const TMarroPropertyMap> Block) {
  Release();
  // Its entries are never freed through this map (InArena_), nor changed.
  Entries_ = Block->Entries_;
  Ids_ = Block->Ids_;
  Size_ = Block->Size_;
  Capacity_ = Block->Size_;
  InArena_ = true;
  IdBits_ = Block->IdBits_;
  Owners_ = 0;
  // The block's table of positions is read through Shared_ (IndexOf): the
  // cells of a long row would otherwise each keep a copy.
  std::vector<uint32_t>().swap(Slots_);
  Shared_ = std::move(Block);
}

void TMarroPropertyMap::Unshare() {
  const std::shared_ptr<const TMarroPropertyMap> Block = std::move(Shared_);
  Shared_.reset();
  TEntry* Entries = AllocateEntries(Block->Size_);
  int32_t* Ids = IdsAfter(Entries, Block->Size_);
  for (size_t I = 0; I < Block->Size_; ++I) {
    TEntry* Entry = new (Entries + I) TEntry(std::piecewise_construct,
                                             std::forward_as_tuple(Block->Entries_[I].first),
                                             std::forward_as_tuple());
    TMarroPropertyValue::SharedCopy(Block->Entries_[I].second, Entry->second);
    Ids[I] = Block->Ids_[I];
  }
  Entries_ = Entries;
  Ids_ = Ids;
  Capacity_ = Block->Size_;
  InArena_ = false;
  Owners_ = 0;
  Slots_ = Block->Slots_;
}

bool TMarroPropertyMap::ShareIfEqual(TMarroPropertyMap& Kept, TMarroPropertyMap& Other) {
  if (&Kept == &Other || Kept.Size_ == 0 || Kept.Size_ != Other.Size_ ||
      Kept.IdBits_ != Other.IdBits_)
    return false;
  if (Kept.Shared_ && Kept.Shared_ == Other.Shared_) return true;
  // In the same order, as maps filled by the same rules are.
  for (size_t I = 0; I < Kept.Size_; ++I) {
    if (Kept.Ids_[I] != Other.Ids_[I] ||
        !Kept.Entries_[I].second.SameValue(Other.Entries_[I].second))
      return false;
  }
  if (!Kept.Shared_) {
    auto Block = std::make_shared<TMarroPropertyMap>();
    Block->TakeCompact(Kept);
    Kept.ReadShared(std::move(Block));
  }
  Other.ReadShared(Kept.Shared_);
  return true;
}

// ---------------------------------------------------------------------------
// TMarroStyle

namespace {

// Only interned names can start with "--".
bool IsCustomId(int32_t Id) {
  if (Id < kFixedStringIdCount) return false;
  const std::string& Name = StringIdToName(Id);
  return Name.size() > 2 && Name[0] == '-' && Name[1] == '-';
}

// A custom property's value is tokens or a CSS-wide keyword's marker; the
// markers go through the cascade with the tokens values, so that a later or
// more important one of either kind wins.
bool IsCustomValue(int32_t Id, const TMarroPropertyValue& Value) {
  return (Value.Kind == pvkTokens || Value.Kind == pvkInherit || Value.Kind == pvkInitial) &&
         IsCustomId(Id);
}

}  // namespace

void TMarroStyle::Clear() {
  Values.clear();
  NextOrder = 0;
  HasVarValues = false;
  HasDeferredValues = false;
  HasCustomValues = false;
  CustomLayer.reset();
  CustomLayerOrder = 0;
  FailedCustom.reset();
  ForgetCustomBlock();
}

void TMarroStyle::AddValue(int32_t Id, TMarroPropertyValue&& Value) {
  int32_t Order = FixedOrder;
  if (Order == 0) Order = ++NextOrder;
  AddValueWithOrder(Id, std::move(Value), Order);
}

void TMarroStyle::AddValueWithOrder(int32_t Id, TMarroPropertyValue&& Value, int32_t Order) {
  ForgetCustomBlock();
  if (IsCustomValue(Id, Value)) {
    if (CustomLayer) MergeCustomLayer();
    HasCustomValues = true;
  }
  Value.Order = Order;
  // The flags announce that a pass is needed, also when this value loses.
  if (Value.HasVar) HasVarValues = true;
  if (Value.Deferred) HasDeferredValues = true;

  // When the stored value wins, Value and its lists go with the caller's
  // temporary.
  if (TMarroPropertyValue* Place = Values.PlaceFor(Id, Value.Important, Order))
    *Place = std::move(Value);
}

const TMarroPropertyValue& TMarroStyle::GetProperty(int32_t Id) const {
  static const TMarroPropertyValue kNone;
  const auto It = Values.find(Id);
  if (It != Values.end()) return It->second;
  if (CustomLayer) {
    const auto Layered = CustomLayer->Style.Values.find(Id);
    if (Layered != CustomLayer->Style.Values.end()) return Layered->second;
  }
  return kNone;
}

void TMarroStyle::TakeCompact(TMarroStyle& Source, TMarroArena* Arena) {
  ForgetCustomBlock();
  Values.TakeCompact(Source.Values, Arena);
  NextOrder = Source.NextOrder;
  FixedOrder = Source.FixedOrder;
  HasVarValues = Source.HasVarValues;
  HasDeferredValues = Source.HasDeferredValues;
  HasCustomValues = Source.HasCustomValues;
  CustomLayer = std::move(Source.CustomLayer);
  CustomLayerOrder = Source.CustomLayerOrder;
  FailedCustom = std::move(Source.FailedCustom);
  Source.Clear();
}

void TMarroStyle::ShrinkToFit() {
  if (Values.capacity() <= Values.size()) return;
  ForgetCustomBlock();
  TMarroPropertyMap Exact;
  Exact.TakeCompact(Values);
  Values = std::move(Exact);
}

void TMarroStyle::Combine(const TMarroStyle& Source) {
  if (&Source == this) return;
  const TMarroCustomBlock* Block = Source.SharedCustomBlock();
  const bool Layered = Block && !CustomLayer && !HasCustomValues;
  // Room for all of them at once rather than doubling as they come (a rule
  // of thousands of custom properties would move the element's values a
  // dozen times), and still twice the room where that is more, so that
  // many small rules move them seldom.
  const size_t Needed = Values.size() + (Layered ? Block->Others.size() : Source.Values.size());
  if (Needed > Values.capacity()) Values.reserve(std::max(Needed, Values.capacity() * 2));
  if (Layered) {
    // Its custom properties are read where the rule keeps them; only the
    // others are copied.
    CustomLayer = std::shared_ptr<const TMarroCustomBlock>(Source.CustomBlock_);
    CustomLayerOrder = NextOrder;
    if (Block->Style.HasVarValues) HasVarValues = true;
    if (Block->Style.HasDeferredValues) HasDeferredValues = true;
    for (uint32_t Index : Block->Others) {
      const auto& [Id, SourceValue] = *(Source.Values.begin() + Index);
      AddCopy(Id, SourceValue, NextOrder + SourceValue.Order);
    }
  } else {
    for (const auto& [Id, SourceValue] : Source.Values) {
      AddCopy(Id, SourceValue, NextOrder + SourceValue.Order);
    }
  }
  // A style that reads its own custom properties from a block gives them too.
  if (Source.CustomLayer)
    for (const auto& [Id, LayerValue] : Source.CustomLayer->Style.Values)
      AddCopy(Id, LayerValue, NextOrder + Source.CustomLayerOrder + LayerValue.Order);
  NextOrder += Source.NextOrder;
}

void TMarroStyle::AddCopy(int32_t Id, const TMarroPropertyValue& Value, int32_t Order) {
  TMarroPropertyValue Copy;
  TMarroPropertyValue::SharedCopy(Value, Copy);
  AddValueWithOrder(Id, std::move(Copy), Order);
}

void TMarroStyle::MergeCustomLayer() {
  const std::shared_ptr<const TMarroCustomBlock> Layer = std::move(CustomLayer);
  CustomLayer.reset();
  if (!Layer) return;
  // With room for the custom property whose adding merges the layer.
  const size_t Needed = Values.size() + Layer->Style.Values.size() + 1;
  if (Needed > Values.capacity()) Values.reserve(std::max(Needed, Values.capacity() * 2));
  for (const auto& [Id, LayerValue] : Layer->Style.Values) {
    AddCopy(Id, LayerValue, CustomLayerOrder + LayerValue.Order);
  }
  CustomLayerOrder = 0;
}

const TMarroCustomBlock* TMarroStyle::SharedCustomBlock() const {
  if (CustomBlockKnown_) return CustomBlock_.get();
  CustomBlockKnown_ = true;
  if (CustomLayer) return nullptr;
  size_t Count = 0;
  bool Refers = false;
  for (const auto& [Id, Value] : Values) {
    if (!IsCustomValue(Id, Value)) continue;
    ++Count;
    Refers = Refers || Value.HasVar;
  }
  if (Count < kSharedCustomPropertiesMin && !Refers) return nullptr;
  auto Block = std::make_shared<TMarroCustomBlock>();
  Block->Style.Values.reserve(Count);
  uint32_t Index = 0;
  for (const auto& [Id, Value] : Values) {
    if (IsCustomValue(Id, Value)) {
      Block->Style.AddCopy(Id, Value, Value.Order);
    } else {
      Block->Others.push_back(Index);
    }
    ++Index;
  }
  Block->Style.NextOrder = NextOrder;
  CustomBlock_ = std::move(Block);
  return CustomBlock_.get();
}

}  // namespace marro
