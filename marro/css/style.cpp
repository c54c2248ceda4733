// Declared values and the cascade insert.
#include "marro/css/style.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

namespace marro {

const TMarroCalcContext* CalcContext = nullptr;

// ---------------------------------------------------------------------------
// TMarroPropertyValue

void TMarroPropertyValue::ResetScalars() {
  Kind = pvkNone;
  Important = false;
  HasVar = false;
  Deferred = false;
  Order = 0;
  IntValue = 0;
  Number = 0;
  Length = TMarroCssLength();
  Color = TMarroWebColor();
}

void TMarroPropertyValue::Clear() {
  ResetScalars();
  Payload_ = std::monostate();
}

void TMarroPropertyValue::FreeLists() {
  Payload_ = std::monostate();
}

TMarroPropertyValue::TTokensPayload& TMarroPropertyValue::TokensPayload() {
  auto* Tokens = std::get_if<std::unique_ptr<TTokensPayload>>(&Payload_);
  if (Tokens && *Tokens) return **Tokens;
  return *Payload_.emplace<std::unique_ptr<TTokensPayload>>(std::make_unique<TTokensPayload>());
}

std::string_view TMarroPropertyValue::Text() const {
  if (const auto* Text = std::get_if<std::string>(&Payload_)) return *Text;
  if (const auto* Tokens = std::get_if<std::unique_ptr<TTokensPayload>>(&Payload_))
    return *Tokens ? std::string_view((*Tokens)->Text) : std::string_view();
  if (const auto* Span = std::get_if<TArenaSpan>(&Payload_); Span && Kind == pvkString)
    return {static_cast<const char*>(Span->Data), Span->Count};
  return {};
}

void TMarroPropertyValue::SetText(std::string Value) {
  if (auto* Tokens = std::get_if<std::unique_ptr<TTokensPayload>>(&Payload_); Tokens && *Tokens) {
    (*Tokens)->Text = std::move(Value);
  } else if (!Value.empty() || std::holds_alternative<std::string>(Payload_) ||
             std::holds_alternative<TArenaSpan>(Payload_)) {
    Payload_ = std::move(Value);
  }
}

const TMarroCssTokenList& TMarroPropertyValue::Tokens() const {
  static const TMarroCssTokenList kEmpty;
  const auto* Tokens = std::get_if<std::unique_ptr<TTokensPayload>>(&Payload_);
  if (!Tokens || !*Tokens) return kEmpty;
  TTokensPayload& Payload = **Tokens;
  if (!Payload.Built) {
    // The same reading the declaration's own got: its views, read at the
    // depth it was read at, whitespace dropped at every level.
    TMarroCssTokenViews Views;
    TokenizeCssViews(Payload.Source, Views);
    TMarroCssViewReader Reader(Views);
    Reader.BuildComponentValues(0, Reader.Size(), Payload.Depth, true, Payload.Tokens);
    Payload.Built = true;
  }
  return Payload.Tokens;
}

TMarroCssTokenList& TMarroPropertyValue::MutableTokens() {
  Tokens();
  TTokensPayload& Payload = TokensPayload();
  // Changed tokens no longer match the text.
  Payload.Source = std::string();
  return Payload.Tokens;
}

template <class T>
std::span<const T> TMarroPropertyValue::ListOf(TMarroPropertyValueKind ListKind) const {
  if (const auto* List = std::get_if<std::vector<T>>(&Payload_)) return *List;
  if (const auto* Span = std::get_if<TArenaSpan>(&Payload_); Span && Kind == ListKind)
    return {static_cast<const T*>(Span->Data), Span->Count};
  return {};
}

std::span<const int32_t> TMarroPropertyValue::IntList() const {
  return ListOf<int32_t>(pvkIntegerList);
}

std::span<const TMarroCssLength> TMarroPropertyValue::LengthList() const {
  return ListOf<TMarroCssLength>(pvkLengthList);
}

const std::vector<std::string>& TMarroPropertyValue::StringList() const {
  static const std::vector<std::string> kEmpty;
  const auto* List = std::get_if<std::vector<std::string>>(&Payload_);
  return List ? *List : kEmpty;
}

std::span<const TMarroCssSize> TMarroPropertyValue::SizeList() const {
  return ListOf<TMarroCssSize>(pvkSizeList);
}

void TMarroPropertyValue::InitInherit(bool AImportant) {
  Clear();
  Kind = pvkInherit;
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

void TMarroPropertyValue::InitString(std::string Value, bool AImportant) {
  Clear();
  Kind = pvkString;
  Important = AImportant;
  SetText(std::move(Value));
}

void TMarroPropertyValue::InitIntegerList(std::vector<int32_t>&& List, bool AImportant) {
  Clear();
  Kind = pvkIntegerList;
  Important = AImportant;
  Payload_ = std::move(List);
}

void TMarroPropertyValue::InitLengthList(std::vector<TMarroCssLength>&& List, bool AImportant) {
  Clear();
  Kind = pvkLengthList;
  Important = AImportant;
  Payload_ = std::move(List);
}

void TMarroPropertyValue::InitStringList(std::vector<std::string>&& List, bool AImportant) {
  Clear();
  Kind = pvkStringList;
  Important = AImportant;
  Payload_ = std::move(List);
}

void TMarroPropertyValue::InitSizeList(std::vector<TMarroCssSize>&& List, bool AImportant) {
  Clear();
  Kind = pvkSizeList;
  Important = AImportant;
  Payload_ = std::move(List);
}

void TMarroPropertyValue::InitTokens(TMarroCssTokenList&& List, bool AImportant, bool AHasVar) {
  Clear();
  Kind = pvkTokens;
  Important = AImportant;
  HasVar = AHasVar;
  TokensPayload().Tokens = std::move(List);
}

void TMarroPropertyValue::InitTokensFromSource(std::string_view Source, int32_t Depth,
                                               bool AImportant, bool AHasVar) {
  Clear();
  Kind = pvkTokens;
  Important = AImportant;
  HasVar = AHasVar;
  TTokensPayload& Payload = TokensPayload();
  Payload.Source.assign(Source);
  Payload.Depth = Depth;
  Payload.Built = false;
}

namespace {

template <class T>
const void* CopyIntoArena(const std::vector<T>& List, TMarroArena& Arena) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (List.empty()) return nullptr;
  T* Copy = Arena.AllocateArray<T>(List.size());
  std::memcpy(static_cast<void*>(Copy), List.data(), List.size() * sizeof(T));
  return Copy;
}

}  // namespace

void TMarroPropertyValue::MoveIntoArena(TMarroArena& Arena) {
  TArenaSpan Span;
  if (const auto* Text = std::get_if<std::string>(&Payload_)) {
    if (Kind != pvkString) return;
    char* Copy = Arena.AllocateArray<char>(Text->size());
    std::memcpy(Copy, Text->data(), Text->size());
    Span = {Copy, Text->size()};
  } else if (const auto* Ints = std::get_if<std::vector<int32_t>>(&Payload_)) {
    if (Kind != pvkIntegerList) return;
    Span = {CopyIntoArena(*Ints, Arena), Ints->size()};
  } else if (const auto* Lengths = std::get_if<std::vector<TMarroCssLength>>(&Payload_)) {
    if (Kind != pvkLengthList) return;
    Span = {CopyIntoArena(*Lengths, Arena), Lengths->size()};
  } else if (const auto* Sizes = std::get_if<std::vector<TMarroCssSize>>(&Payload_)) {
    if (Kind != pvkSizeList) return;
    Span = {CopyIntoArena(*Sizes, Arena), Sizes->size()};
  } else {
    return;
  }
  Payload_ = Span;
}

void TMarroPropertyValue::DeepCopy(const TMarroPropertyValue& Source, TMarroPropertyValue& Dest) {
  if (&Source == &Dest) return;
  Dest.Kind = Source.Kind;
  Dest.Important = Source.Important;
  Dest.HasVar = Source.HasVar;
  Dest.Deferred = Source.Deferred;
  Dest.Order = Source.Order;
  Dest.IntValue = Source.IntValue;
  Dest.Number = Source.Number;
  Dest.Length = Source.Length;
  Dest.Color = Source.Color;
  if (std::holds_alternative<TArenaSpan>(Source.Payload_)) {
    // The copy may outlive the arena: it gets lists of its own.
    switch (Source.Kind) {
      case pvkString:
        Dest.Payload_ = std::string(Source.Text());
        break;
      case pvkIntegerList:
        Dest.Payload_ = std::vector<int32_t>(Source.IntList().begin(), Source.IntList().end());
        break;
      case pvkLengthList:
        Dest.Payload_ =
            std::vector<TMarroCssLength>(Source.LengthList().begin(), Source.LengthList().end());
        break;
      case pvkSizeList:
        Dest.Payload_ =
            std::vector<TMarroCssSize>(Source.SizeList().begin(), Source.SizeList().end());
        break;
      default:
        Dest.Payload_ = std::monostate();
        break;
    }
    return;
  }
  const auto* Tokens = std::get_if<std::unique_ptr<TTokensPayload>>(&Source.Payload_);
  if (!Tokens) {
    // Every other alternative copies as it is.
    std::visit(
        [&Dest](const auto& Held) {
          using THeld = std::decay_t<decltype(Held)>;
          if constexpr (!std::is_same_v<THeld, std::unique_ptr<TTokensPayload>>)
            Dest.Payload_ = Held;
        },
        Source.Payload_);
    return;
  }
  if (!*Tokens) {
    Dest.Payload_ = std::monostate();
    return;
  }
  TTokensPayload& Copy = Dest.TokensPayload();
  const TTokensPayload& Original = **Tokens;
  Copy.Text = Original.Text;
  Copy.Tokens.clear();
  if (!Original.Built) {
    // The text is cheaper to copy than tokens are to clone, and the copy
    // builds its tokens only when they are read.
    Copy.Source = Original.Source;
    Copy.Depth = Original.Depth;
    Copy.Built = false;
    return;
  }
  Copy.Source = std::string();
  Copy.Built = true;
  CloneCssTokens(Original.Tokens, Copy.Tokens);
}

// ---------------------------------------------------------------------------
// TMarroPropertyMap

namespace {

// Lists up to this long are searched id by id.
constexpr size_t kLinearSearchLimit = 12;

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
  if (Slots_.empty()) {
    for (size_t I = 0; I < Size_; ++I)
      if (Ids_[I] == Id) return I;
    return Size_;
  }
  const size_t Mask = Slots_.size() - 1;
  for (size_t Slot = SlotOf(Id, Mask);; Slot = (Slot + 1) & Mask) {
    const uint32_t Entry = Slots_[Slot];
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

std::pair<TMarroPropertyMap::iterator, bool> TMarroPropertyMap::try_emplace(int32_t Id) {
  const size_t Index = IndexOf(Id);
  Owners_ = kAllMayOwn;
  if (Index < Size_) return {Entries_ + Index, false};
  if (Size_ == Capacity_) reserve(Capacity_ < 4 ? 8 : size_t{Capacity_} * 2);
  new (Entries_ + Size_) TEntry(Id, TMarroPropertyValue());
  Ids_[Size_] = Id;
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
  return {Entries_ + Size_ - 1, true};
}

void TMarroPropertyMap::TakeCompact(TMarroPropertyMap& Source, TMarroArena* Arena) {
  Release();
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
    if (Arena) Entries_[I].second.MoveIntoArena(*Arena);
    Ids_[I] = Source.Ids_[I];
    if (I < 64 && Entries_[I].second.OwnsPayload()) Owners |= uint64_t{1} << I;
  }
  Owners_ = Owners;
  Size_ = Source.Size_;
  Slots_.assign(Source.Slots_.begin(), Source.Slots_.end());
  // Every entry left behind was moved from and owns nothing.
  Source.Owners_ = 0;
  Source.clear();
}

void TMarroPropertyMap::clear() {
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
  Slots_.swap(Other.Slots_);
}

// ---------------------------------------------------------------------------
// TMarroStyle

void TMarroStyle::Clear() {
  Values.clear();
  NextOrder = 0;
  HasVarValues = false;
  HasDeferredValues = false;
}

void TMarroStyle::AddValue(int32_t Id, TMarroPropertyValue&& Value) {
  int32_t Order = FixedOrder;
  if (Order == 0) Order = ++NextOrder;
  AddValueWithOrder(Id, std::move(Value), Order);
}

void TMarroStyle::AddValueWithOrder(int32_t Id, TMarroPropertyValue&& Value, int32_t Order) {
  Value.Order = Order;
  // The flags announce that a pass is needed, also when this value loses.
  if (Value.HasVar) HasVarValues = true;
  if (Value.Deferred) HasDeferredValues = true;

  const auto [It, Inserted] = Values.try_emplace(Id);
  TMarroPropertyValue& Stored = It->second;
  if (!Inserted) {
    const bool KeepStored = (Stored.Important && !Value.Important) ||
                            (Stored.Important == Value.Important && Stored.Order > Order);
    if (KeepStored) return;  // Value and its lists go with the caller's temporary
  }
  Stored = std::move(Value);
}

const TMarroPropertyValue& TMarroStyle::GetProperty(int32_t Id) const {
  static const TMarroPropertyValue kNone;
  const auto It = Values.find(Id);
  return It == Values.end() ? kNone : It->second;
}

void TMarroStyle::TakeCompact(TMarroStyle& Source, TMarroArena* Arena) {
  Values.TakeCompact(Source.Values, Arena);
  NextOrder = Source.NextOrder;
  FixedOrder = Source.FixedOrder;
  HasVarValues = Source.HasVarValues;
  HasDeferredValues = Source.HasDeferredValues;
  Source.Clear();
}

void TMarroStyle::Combine(const TMarroStyle& Source) {
  if (&Source == this) return;
  for (const auto& [Id, SourceValue] : Source.Values) {
    TMarroPropertyValue Copy;
    TMarroPropertyValue::DeepCopy(SourceValue, Copy);
    AddValueWithOrder(Id, std::move(Copy), NextOrder + SourceValue.Order);
  }
  NextOrder += Source.NextOrder;
}

}  // namespace marro
