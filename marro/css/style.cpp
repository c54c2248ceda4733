// Declared values and the cascade insert.
#include "marro/css/style.h"

#include <utility>

namespace marro {

const TMarroCalcContext* CalcContext = nullptr;

// ---------------------------------------------------------------------------
// TMarroPropertyValue

void TMarroPropertyValue::Clear() {
  Kind = pvkNone;
  Important = false;
  HasVar = false;
  Deferred = false;
  Order = 0;
  IntValue = 0;
  Number = 0;
  Length = TMarroCssLength();
  Color = TMarroWebColor();
  Text.clear();
  FreeLists();
}

void TMarroPropertyValue::FreeLists() {
  Lists_ = std::monostate();
  Tokens.clear();
}

namespace {

template <class T, class Variant>
const std::vector<T>& ListOrEmpty(const Variant& Lists) {
  static const std::vector<T> kEmpty;
  const auto* List = std::get_if<std::vector<T>>(&Lists);
  return List ? *List : kEmpty;
}

}  // namespace

const std::vector<int32_t>& TMarroPropertyValue::IntList() const {
  return ListOrEmpty<int32_t>(Lists_);
}

const std::vector<TMarroCssLength>& TMarroPropertyValue::LengthList() const {
  return ListOrEmpty<TMarroCssLength>(Lists_);
}

const std::vector<std::string>& TMarroPropertyValue::StringList() const {
  return ListOrEmpty<std::string>(Lists_);
}

const std::vector<TMarroCssSize>& TMarroPropertyValue::SizeList() const {
  return ListOrEmpty<TMarroCssSize>(Lists_);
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
  Text = std::move(Value);
}

void TMarroPropertyValue::InitIntegerList(std::vector<int32_t>&& List, bool AImportant) {
  Clear();
  Kind = pvkIntegerList;
  Important = AImportant;
  Lists_ = std::move(List);
}

void TMarroPropertyValue::InitLengthList(std::vector<TMarroCssLength>&& List, bool AImportant) {
  Clear();
  Kind = pvkLengthList;
  Important = AImportant;
  Lists_ = std::move(List);
}

void TMarroPropertyValue::InitStringList(std::vector<std::string>&& List, bool AImportant) {
  Clear();
  Kind = pvkStringList;
  Important = AImportant;
  Lists_ = std::move(List);
}

void TMarroPropertyValue::InitSizeList(std::vector<TMarroCssSize>&& List, bool AImportant) {
  Clear();
  Kind = pvkSizeList;
  Important = AImportant;
  Lists_ = std::move(List);
}

void TMarroPropertyValue::InitTokens(TMarroCssTokenList&& List, bool AImportant, bool AHasVar) {
  Clear();
  Kind = pvkTokens;
  Important = AImportant;
  HasVar = AHasVar;
  Tokens = std::move(List);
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
  Dest.Text = Source.Text;
  Dest.Lists_ = Source.Lists_;
  Dest.Tokens.clear();
  CloneCssTokens(Source.Tokens, Dest.Tokens);
}

// ---------------------------------------------------------------------------
// TMarroPropertyMap

namespace {

// Lists up to this long are searched id by id.
constexpr size_t kLinearSearchLimit = 12;

size_t SlotOf(int32_t Id, size_t Mask) {
  return (static_cast<uint32_t>(Id) * 0x9E3779B1u >> 7) & Mask;
}

}  // namespace

size_t TMarroPropertyMap::IndexOf(int32_t Id) const {
  if (Slots_.empty()) {
    for (size_t I = 0; I < Ids_.size(); ++I)
      if (Ids_[I] == Id) return I;
    return Ids_.size();
  }
  const size_t Mask = Slots_.size() - 1;
  for (size_t Slot = SlotOf(Id, Mask);; Slot = (Slot + 1) & Mask) {
    const uint32_t Entry = Slots_[Slot];
    if (Entry == 0) return Ids_.size();
    if (Ids_[Entry - 1] == Id) return Entry - 1;
  }
}

void TMarroPropertyMap::Rehash() {
  // At most half the slots in use keeps the probe sequences short.
  size_t Size = 32;
  while (Size < Ids_.size() * 2) Size *= 2;
  Slots_.assign(Size, 0);
  const size_t Mask = Size - 1;
  for (size_t I = 0; I < Ids_.size(); ++I) {
    size_t Slot = SlotOf(Ids_[I], Mask);
    while (Slots_[Slot] != 0) Slot = (Slot + 1) & Mask;
    Slots_[Slot] = static_cast<uint32_t>(I + 1);
  }
}

std::pair<TMarroPropertyMap::iterator, bool> TMarroPropertyMap::try_emplace(int32_t Id) {
  const size_t Index = IndexOf(Id);
  if (Index < Entries_.size()) return {Entries_.begin() + static_cast<ptrdiff_t>(Index), false};
  Entries_.emplace_back(Id, TMarroPropertyValue());
  Ids_.push_back(Id);
  if (Ids_.size() > kLinearSearchLimit) {
    if (Ids_.size() * 2 > Slots_.size()) {
      Rehash();
    } else {
      const size_t Mask = Slots_.size() - 1;
      size_t Slot = SlotOf(Id, Mask);
      while (Slots_[Slot] != 0) Slot = (Slot + 1) & Mask;
      Slots_[Slot] = static_cast<uint32_t>(Ids_.size());
    }
  }
  return {Entries_.end() - 1, true};
}

void TMarroPropertyMap::TakeCompact(TMarroPropertyMap& Source) {
  clear();
  Entries_.reserve(Source.Entries_.size());
  for (auto& Entry : Source.Entries_) Entries_.emplace_back(Entry.first, std::move(Entry.second));
  Ids_.assign(Source.Ids_.begin(), Source.Ids_.end());
  Slots_.assign(Source.Slots_.begin(), Source.Slots_.end());
  Source.clear();
}

void TMarroPropertyMap::clear() {
  Entries_.clear();
  Ids_.clear();
  Slots_.clear();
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

void TMarroStyle::TakeCompact(TMarroStyle& Source) {
  Values.TakeCompact(Source.Values);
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
