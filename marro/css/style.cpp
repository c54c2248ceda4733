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
  IntList.clear();
  LengthList.clear();
  StringList.clear();
  SizeList.clear();
  Tokens.clear();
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
  IntList = std::move(List);
}

void TMarroPropertyValue::InitLengthList(std::vector<TMarroCssLength>&& List, bool AImportant) {
  Clear();
  Kind = pvkLengthList;
  Important = AImportant;
  LengthList = std::move(List);
}

void TMarroPropertyValue::InitStringList(std::vector<std::string>&& List, bool AImportant) {
  Clear();
  Kind = pvkStringList;
  Important = AImportant;
  StringList = std::move(List);
}

void TMarroPropertyValue::InitSizeList(std::vector<TMarroCssSize>&& List, bool AImportant) {
  Clear();
  Kind = pvkSizeList;
  Important = AImportant;
  SizeList = std::move(List);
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
  Dest.IntList = Source.IntList;
  Dest.LengthList = Source.LengthList;
  Dest.StringList = Source.StringList;
  Dest.SizeList = Source.SizeList;
  Dest.Tokens.clear();
  CloneCssTokens(Source.Tokens, Dest.Tokens);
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
