// Declared styles: what a rule or an element declares, property by property.
//
// TMarroPropertyValue is one declared value in one of twelve shapes;
// TMarroStyle maps property ids (string ids) to such values and keeps the one
// the cascade prefers (importance first, then order). Declaration text becomes
// values through the property table (AddDeclarations, AddPropertyTokens),
// which reads each property with the value parsers declared below and
// expands shorthands into their longhands.
//
// The value parsers never fail loudly: each returns true with its result, or
// false and leaves its outputs as they were. They read component values
// (css_parser.h) whose whitespace has normally been removed already; the calc
// evaluator and the list parsers skip whitespace where they meet it.
//
// A keyword value is stored as its 0-based index in the property's
// ";"-separated keyword list (GetKeywordList), declared and computed alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "marro/base/arena.h"
#include "marro/base/css_length.h"
#include "marro/base/string_id.h"
#include "marro/base/web_color.h"
#include "marro/css/css_parser.h"
#include "marro/css/css_tokenizer.h"

namespace marro {

class TMarroCssElement;
struct TMarroCustomBlock;
struct TMarroFailedCustomProperties;

// Tokens a value builds when they are first read, from what they were made
// of: a custom property substituted from others of its element keeps its
// declared tokens and the values it inserts, which themselves may be such,
// so that a chain of them holds each link once instead of every link
// expanded (the expansion of a chain of N links is N times as long as one).
class TMarroTokenExpansion {
 public:
  virtual ~TMarroTokenExpansion() = default;
  // Appends the expanded tokens to Out.
  virtual void Expand(TMarroCssTokenList& Out) const = 0;

  // What the expanded tokens hold: a font- or viewport-relative length
  // anywhere, and such a length inside a math function (the value waits for
  // the element's font).
  bool RelativeUnit = false;
  bool DeferredMath = false;
};

// A run of component values that live in some owning list; a
// TMarroCssTokenRefs converts to it, so does a part of SplitTokensByComma.
using TMarroCssTokenSpan = std::span<const TMarroCssToken* const>;

// ---------------------------------------------------------------------------
// Declared values

enum TMarroPropertyValueKind : uint8_t {
  pvkNone,         // no declared value
  pvkInherit,      // take the parent element's computed value
  pvkInitial,      // a custom property's initial value, the guaranteed-invalid value
  pvkInteger,      // IntValue: a keyword index, a bit set or an integer
  pvkIntegerList,  // IntList
  pvkLength,       // Length (also keyword-sized values and bare numbers)
  pvkLengthList,   // LengthList
  pvkNumber,       // Number
  pvkColor,        // Color
  pvkString,       // Text
  pvkStringList,   // StringList
  pvkSizeList,     // SizeList
  pvkTokens,       // Tokens kept unparsed; Text is the base URL of their url()s
};

// Only the payload of Kind is meaningful; every other field is zero or empty.
// The record owns its lists and is moved, not copied; DeepCopy duplicates
// it, SharedCopy too but for tokens, which the copies read in one place.
// Most values are a keyword, a length, a number or a colour, kept inline; a
// value holds at most one text or list, or tokens with their base URL, so
// those sit in one block of their own behind one pointer: values are moved
// into each rule's list and freed with it, and a small record that moves
// as plain bytes makes both cheap. A style sheet's rules keep their texts
// and lists in the sheet's arena (MoveIntoArena), so that dropping a sheet
// frees them in whole chunks instead of one by one.
struct TMarroPropertyValue {
  TMarroPropertyValue() = default;
  TMarroPropertyValue(const TMarroPropertyValue&) = delete;
  TMarroPropertyValue& operator=(const TMarroPropertyValue&) = delete;
  // Inline and field by field: a rule's values are moved once each into
  // its compact list, where the whole record is copied in a few wide moves.
  TMarroPropertyValue(TMarroPropertyValue&& Other) noexcept
      : Kind(Other.Kind),
        Important(Other.Important),
        HasVar(Other.HasVar),
        Deferred(Other.Deferred),
        Order(Other.Order),
        IntValue(Other.IntValue),
        Number(Other.Number),
        Length(Other.Length),
        Color(Other.Color),
        PayloadType_(std::exchange(Other.PayloadType_, ptNone)),
        PayloadInArena_(std::exchange(Other.PayloadInArena_, false)),
        Payload_(std::exchange(Other.Payload_, nullptr)) {}
  TMarroPropertyValue& operator=(TMarroPropertyValue&& Other) noexcept;
  ~TMarroPropertyValue() {
    if (Payload_ && !PayloadInArena_) FreePayload();
  }

  TMarroPropertyValueKind Kind = pvkNone;
  bool Important = false;
  // Held as tokens because they contain var().
  bool HasVar = false;
  // Held as tokens because a math function in them uses a font- or
  // viewport-relative unit; re-parsed once those sizes are known.
  bool Deferred = false;
  // Cascade order: among values of equal importance the higher one wins.
  int32_t Order = 0;
  int32_t IntValue = 0;
  float Number = 0;
  TMarroCssLength Length;
  TMarroWebColor Color;

  // The text of a string value; for a tokens value the base URL of its
  // url()s; empty for every other kind.
  std::string_view Text() const;
  // Sets the text of a string or tokens value (a value of no other kind
  // becomes a string holder).
  void SetText(std::string_view Value);
  // The tokens of a tokens value; MutableTokens for substituting in place.
  // A value kept as its source text builds them on first use, so the first
  // call is not safe alongside other readers of the same value.
  const TMarroCssTokenList& Tokens() const;
  TMarroCssTokenList& MutableTokens();

  // The list of a list kind; empty for every other kind.
  std::span<const int32_t> IntList() const;
  std::span<const TMarroCssLength> LengthList() const;
  const std::vector<std::string>& StringList() const;
  std::span<const TMarroCssSize> SizeList() const;

  // Each initialiser clears the whole record first and takes over the list it
  // is given. Deferred and Text of a tokens value are set by the caller.
  void Clear() {
    ResetScalars();
    FreeLists();
  }
  void InitInherit(bool AImportant);
  void InitInitial(bool AImportant);
  void InitInteger(int32_t Value, bool AImportant);
  void InitLength(const TMarroCssLength& Value, bool AImportant);
  void InitNumber(float Value, bool AImportant);
  void InitColor(const TMarroWebColor& Value, bool AImportant);
  void InitString(std::string_view Value, bool AImportant);
  void InitIntegerList(std::span<const int32_t> List, bool AImportant);
  void InitLengthList(std::span<const TMarroCssLength> List, bool AImportant);
  void InitStringList(std::vector<std::string>&& List, bool AImportant);
  void InitSizeList(std::span<const TMarroCssSize> List, bool AImportant);
  void InitTokens(TMarroCssTokenList&& List, bool AImportant, bool AHasVar);
  // A tokens value whose tokens Expansion builds when first read.
  void InitTokensFromExpansion(std::shared_ptr<const TMarroTokenExpansion> Expansion,
                               bool AImportant);
  // Appends a copy of the tokens to Out; a value that has not built its
  // tokens from an expansion yet expands straight into Out, keeping none.
  void AppendTokensTo(TMarroCssTokenList& Out) const;
  // A tokens value that will build its tokens from an expansion when read;
  // that expansion, nullptr for any other value.
  bool ExpandsWhenRead() const { return Expansion() != nullptr; }
  const TMarroTokenExpansion* Expansion() const;
  // Both are tokens values that read one block of tokens (copies made by
  // SharedCopy, none changed since): told without building the tokens.
  bool SharesTokensWith(const TMarroPropertyValue& Other) const {
    return PayloadType_ == ptTokens && Payload_ && Payload_ == Other.Payload_;
  }
  // A tokens value kept as the source text its component values were built
  // from, read at Depth (BuildComponentValues of css_parser.h, whitespace
  // dropped), with the base URL of its url()s: Tokens() builds the same list
  // from it when first asked, and most values of a style sheet are never
  // asked.
  void InitTokensFromSource(std::string_view Source, int32_t Depth, std::string_view BaseUrl,
                            bool AImportant, bool AHasVar);

  // Empties the text and the lists (the tokens with their children).
  void FreeLists() {
    if (OwnsPayload()) FreePayload();
    Payload_ = nullptr;
    PayloadType_ = ptNone;
    PayloadInArena_ = false;
  }
  // Holds a text, a list or tokens, which its destructor frees.
  bool OwnsPayload() const { return Payload_ && !PayloadInArena_; }
  // Moves a text or list payload into Arena (which must outlive the value);
  // the value then owns nothing. Tokens and string lists stay where they are.
  void MoveIntoArena(TMarroArena& Arena);
  // Dest becomes a copy of Source with lists of its own (tokens cloned deeply).
  static void DeepCopy(const TMarroPropertyValue& Source, TMarroPropertyValue& Dest);
  // DeepCopy, except that tokens stay shared with Source until one of their
  // holders changes them (MutableTokens, SetText): the copies an element
  // takes of its rules' unparsed values then build their tokens once. The
  // holders of shared tokens are read and changed on one thread.
  static void SharedCopy(const TMarroPropertyValue& Source, TMarroPropertyValue& Dest);
  // Both hold no text, list or tokens and every other field is the same.
  bool SameInlineValue(const TMarroPropertyValue& Other) const;
  // Every field is the same, texts and lists item by item; tokens only
  // when both read one shared block (copies of one rule's value), and
  // never tokens still to be substituted or re-parsed (HasVar, Deferred).
  bool SameValue(const TMarroPropertyValue& Other) const;
  // Moves the text of a string value into a block that SharedCopy shares
  // too (the values of a var() substitution that many elements take).
  void ShareText();

 private:
  // What Payload_ points at.
  enum TPayloadType : uint8_t {
    ptNone,
    ptText,        // TItems<char>
    ptInts,        // TItems<int32_t>
    ptLengths,     // TItems<TMarroCssLength>
    ptSizes,       // TItems<TMarroCssSize>
    ptStrings,     // std::vector<std::string>
    ptTokens,      // TTokensPayload
    ptSharedText,  // TSharedText
  };
  // A text or a list: Count items right after the header, in one block.
  template <class T>
  struct TItems;
  struct TTokensPayload;
  struct TSharedText;

  void FreePayload();
  // Every public field but the payload.
  void CopyScalars(const TMarroPropertyValue& Source);
  bool SameScalars(const TMarroPropertyValue& Other) const;
  void ResetScalars() {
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
  template <class T>
  void SetItems(TPayloadType Type, std::span<const T> Items);
  template <class T>
  std::span<const T> ItemsOf(TPayloadType Type) const;
  // The tokens block, made when the value holds none.
  TTokensPayload& TokensPayload();

  TPayloadType PayloadType_ = ptNone;
  // The payload belongs to an arena and is never freed by the value.
  bool PayloadInArena_ = false;
  void* Payload_ = nullptr;
};

// The sizes relative units need while a deferred value is re-parsed, in px.
struct TMarroCalcContext {
  float FontSize = 0;      // em
  float RootFontSize = 0;  // rem
  float XHeight = 0;       // ex
  float ChWidth = 0;       // ch
  float ViewportWidth = 0;
  float ViewportHeight = 0;
};

// Set only for the duration of a deferred re-parse (ResolveDeferredProperty);
// otherwise none, and em, rem, ex, ch and viewport units in math functions
// cannot be evaluated. GUI thread only.
extern const TMarroCalcContext* CalcContext;

// The declared values of a style by property id, in the order their ids
// were first stored. A rule declares a handful of values and an element a
// few dozen, so the values sit in one flat list (no allocation per value):
// short lists are searched through their ids, longer ones through an
// open-addressing table of positions built beside them.
class TMarroPropertyMap {
 public:
  using value_type = std::pair<int32_t, TMarroPropertyValue>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  TMarroPropertyMap() = default;
  TMarroPropertyMap(const TMarroPropertyMap&) = delete;
  TMarroPropertyMap& operator=(const TMarroPropertyMap&) = delete;
  TMarroPropertyMap(TMarroPropertyMap&& Other) noexcept { Swap(Other); }
  TMarroPropertyMap& operator=(TMarroPropertyMap&& Other) noexcept {
    if (this != &Other) {
      Release();
      Swap(Other);
    }
    return *this;
  }
  ~TMarroPropertyMap() { Release(); }

  // Access that can change a value may give it a payload, and gives the
  // map entries of its own when it reads a shared block.
  iterator begin() {
    if (Shared_) Unshare();
    Owners_ = kAllMayOwn;
    return Entries_;
  }
  iterator end() {
    if (Shared_) Unshare();
    return Entries_ + Size_;
  }
  const_iterator begin() const { return Entries_; }
  const_iterator end() const { return Entries_ + Size_; }
  size_t size() const { return Size_; }
  size_t capacity() const { return Capacity_; }
  bool empty() const { return Size_ == 0; }
  size_t count(int32_t Id) const { return IndexOf(Id) < Size_ ? 1 : 0; }

  iterator find(int32_t Id) {
    if (Shared_) Unshare();
    Owners_ = kAllMayOwn;
    return Entries_ + IndexOf(Id);
  }
  const_iterator find(int32_t Id) const { return Entries_ + IndexOf(Id); }
  // Where a value of Id declared with Important and Order goes through the
  // cascade insert (TMarroStyle::AddValueWithOrder): the stored value when
  // the new one wins over it, a new empty value when Id has none, nullptr
  // when the stored value wins. The caller fills the value it gets. Adding
  // may move every entry.
  TMarroPropertyValue* PlaceFor(int32_t Id, bool Important, int32_t Order);
  // Empties the map; its room is kept.
  void clear();
  // Takes over Source's entries in a block sized to them, taken from Arena
  // when one is given together with their texts and lists (the map must
  // then not outlive it); Source is left empty but keeps its room for the
  // next run.
  void TakeCompact(TMarroPropertyMap& Source, TMarroArena* Arena = nullptr);
  void reserve(size_t Count);
  // When Kept and Other hold the same values (SameValue), both read them
  // from one block, made of Kept's entries with their texts and lists,
  // until either is changed: the cells of a table row, declared by the
  // same rules, then hold one set of values between them. True when they
  // share.
  static bool ShareIfEqual(TMarroPropertyMap& Kept, TMarroPropertyMap& Other);

 private:
  // The position of Id's entry, or size() when there is none.
  size_t IndexOf(int32_t Id) const;
  void Rehash();
  // Frees the entries and the room.
  void Release();
  void Swap(TMarroPropertyMap& Other) noexcept;
  // Reads Block's entries in place of its own (none).
  void ReadShared(std::shared_ptr<const TMarroPropertyMap> Block);
  // Copies the shared block's entries into a block of its own (SharedCopy:
  // tokens stay shared until one holder changes them).
  void Unshare();

  // One block: Capacity_ entries, then Capacity_ ids (the entries' ids in
  // the same order, searched without touching the entries).
  value_type* Entries_ = nullptr;
  int32_t* Ids_ = nullptr;
  uint32_t Size_ = 0;
  uint32_t Capacity_ = 0;
  // The block belongs to an arena: it is left to it, never freed.
  bool InArena_ = false;
  // Bit Id % 32 set for every id stored: most ids looked up in a short
  // list are new to it (a rule's longhands), and most of those are told
  // absent by their bit without a scan.
  uint32_t IdBits_ = 0;
  static uint32_t IdBit(int32_t Id) { return uint32_t{1} << (static_cast<uint32_t>(Id) & 31); }
  // Bit I set: entry I may own a payload. TakeCompact knows which entries of
  // a rule do (most values are keywords, lengths and colours), so freeing a
  // rule's values visits only those; any access that can change a value
  // makes every entry a possible owner again.
  static constexpr uint64_t kAllMayOwn = ~uint64_t{0};
  uint64_t Owners_ = 0;
  // Beyond 16 entries: position + 1, or 0 for an empty slot. Empty while
  // the map reads a shared block, whose table it reads.
  std::vector<uint32_t> Slots_;
  // The block Entries_ belongs to when it is shared with other maps (never
  // changed while shared); none when the map has its own.
  std::shared_ptr<const TMarroPropertyMap> Shared_;
};

// The text a value's component values were built from (whitespace dropped)
// and the nesting depth they were read at.
struct TMarroValueSource {
  std::string_view Text;
  int32_t Depth = 0;
  // The views [Begin, End) of Reader that Text covers, when it has views.
  const TMarroCssViewReader* Reader = nullptr;
  size_t Begin = 0;
  size_t End = 0;

  // The text of the component value that the built tokens hold at Index
  // (whitespace is not counted); empty without views or past the end.
  std::string_view ComponentText(size_t Index) const;
};

// One declared style: a rule's declarations, or everything an element
// declares (presentational attributes, the matching rules in cascade
// sequence, its "style" attribute).
class TMarroStyle {
 public:
  TMarroStyle() = default;
  TMarroStyle(const TMarroStyle&) = delete;
  TMarroStyle& operator=(const TMarroStyle&) = delete;
  TMarroStyle(TMarroStyle&&) = default;
  TMarroStyle& operator=(TMarroStyle&&) = default;

  // Empties the map, restarts the order numbers at 0 and clears both flags;
  // FixedOrder is kept.
  void Clear();
  // Stores Value with the next order number (or FixedOrder when it is set)
  // through the cascade insert.
  void AddValue(int32_t Id, TMarroPropertyValue&& Value);
  // The cascade insert: an important value is never replaced by a normal one
  // and always replaces a normal one; at equal importance the higher order
  // wins, and on equal order the value being added.
  void AddValueWithOrder(int32_t Id, TMarroPropertyValue&& Value, int32_t Order);
  // The cascade insert of a copy of Value (SharedCopy).
  void AddCopy(int32_t Id, const TMarroPropertyValue& Value, int32_t Order);
  // AddValue for a value that Fill builds in place, in the map: Fill(Value)
  // initialises Value (one of its Init* calls) declared with Important, and
  // is not called when the stored value wins. For values without var() and
  // without deferred math, whose flags it does not look at.
  template <class TFill>
  void EmplaceValue(int32_t Id, bool Important, TFill&& Fill) {
    ForgetCustomBlock();
    const int32_t Order = FixedOrder != 0 ? FixedOrder : ++NextOrder;
    if (TMarroPropertyValue* Value = Values.PlaceFor(Id, Important, Order)) {
      Fill(*Value);
      Value->Order = Order;
    }
  }
  // The stored value (a custom property's also in CustomLayer), or a
  // pvkNone value. The reference stays valid until the style is next
  // changed.
  const TMarroPropertyValue& GetProperty(int32_t Id) const;
  // Where the texts and lists of the values that AddDeclarationViews builds
  // are allocated (a style sheet's arena, into which its rule styles are
  // compacted: they are then never copied there); the heap when null. The
  // arena must outlive every value built while it is set.
  TMarroArena* PayloadArena = nullptr;
  // Takes over Source's values, flags and order numbers in lists sized to
  // them (a style built in a reused scratch style, whose lists grew as
  // shorthands expanded, stored without the slack), taken from Arena when
  // one is given; Source is left cleared.
  void TakeCompact(TMarroStyle& Source, TMarroArena* Arena = nullptr);
  // Frees the room the values do not use: an element's declared style,
  // which grew as its rules were applied, is then held for as long as the
  // element lives.
  void ShrinkToFit();
  // Merges copies (SharedCopy) of Source's values, each ordered after
  // everything stored so far (NextOrder plus its order in Source); NextOrder
  // then grows by Source's NextOrder. The custom properties of a rule with
  // many are read from its shared block (CustomLayer) rather than copied.
  void Combine(const TMarroStyle& Source);

  // --- filled from declarations (the property table) ---

  // An inherit marker under Id; for a shorthand of the shorthand map one
  // marker per longhand instead, in the map's order.
  void AddInherit(int32_t Id, bool Important);
  // Declaration-list text (the body of a "style" attribute).
  void ParseDeclarations(std::string_view Text, const std::string& BaseUrl);
  // The declarations of a list of component values (a rule's block contents).
  void AddDeclarations(const TMarroCssTokenList& Tokens, const std::string& BaseUrl);
  // The same for the views [Begin, End) of Reader, read at Depth: only the
  // values are built as component values, without their whitespace.
  void AddDeclarationViews(TMarroCssViewReader& Reader, size_t Begin, size_t End, int32_t Depth,
                           const std::string& BaseUrl);
  // Text as the value of one property (presentational attributes). An
  // "!important" inside Text is part of the value.
  void AddPropertyText(int32_t Id, std::string_view Text, const std::string& BaseUrl,
                       bool Important);
  // The one entry every declared property passes through: stores zero or
  // more values for the property Id from its component values (whitespace
  // removed). Tokens stay the caller's; what is stored is copied.
  // Source, when given, is the text Tokens were built from with the depth
  // they were read at: a value kept unparsed then keeps that text rather
  // than a copy of the tokens.
  void AddPropertyTokens(int32_t Id, TMarroCssTokenSpan Tokens, const std::string& BaseUrl,
                         bool Important, const TMarroValueSource* Source = nullptr);
  void AddPropertyTokens(int32_t Id, const TMarroCssTokenList& Tokens, const std::string& BaseUrl,
                         bool Important);
  // What AddPropertyTokens does for a custom property whose value it keeps
  // as its tokens, those moved in rather than copied; false, with Tokens
  // untouched, where it would do anything else (a CSS-wide keyword, a value
  // read later, an invalid one, another property).
  bool AddCustomPropertyTokens(int32_t Id, TMarroCssTokenList& Tokens, const std::string& BaseUrl,
                               bool Important);
  // Whether AddPropertyTokens keeps Tokens as they are for the custom
  // property Id: a valid value, no CSS-wide keyword, nothing read later.
  bool KeepsAsCustomTokens(int32_t Id, const TMarroCssTokenList& Tokens) const;
  // ParseLengthToken of Token and, on success, a pvkLength value under Id.
  bool AddLengthProperty(int32_t Id, const TMarroCssToken* Token, std::string_view Keywords,
                         uint32_t Flags, bool Important);

  // Re-parses the deferred tokens value under Id with Context for the
  // relative units, in the value's own cascade position. On failure the
  // tokens value stays (readers take it as not declared).
  void ResolveDeferredProperty(int32_t Id, const TMarroCalcContext& Context);
  // ResolveDeferredProperty for every stored id, when any value was deferred.
  void ResolveDeferred(const TMarroCalcContext& Context);

  // Substitutes the var() references of every value that holds one, reading
  // custom properties on Element (whose style this is) and its ancestors,
  // and re-parses each result in the value's own cascade position
  // (style_vars.h).
  void ResolveVars(const TMarroCssElement* Element);

  TMarroPropertyMap Values;
  // The custom properties of the one rule (of many) this style took them
  // from, read where the rule keeps them rather than copied into Values,
  // with that rule's order numbers (CustomLayerOrder added makes them this
  // style's). After ResolveVars, the block with their var() substituted,
  // shared with the other elements taking them from that rule whose
  // lookups of their ancestors' custom properties find the same values.
  // Set only while Values holds no custom property: adding one copies the
  // layer into Values first.
  std::shared_ptr<const TMarroCustomBlock> CustomLayer;
  int32_t CustomLayerOrder = 0;
  // After ResolveVars, its own custom properties (not CustomLayer's) whose
  // substitution failed or that lie on a cycle, kept for the descendants
  // that inherit them.
  std::shared_ptr<const TMarroFailedCustomProperties> FailedCustom;
  // Copies CustomLayer's values into Values, in their cascade places, and
  // drops it.
  void MergeCustomLayer();
  // The last order number handed out.
  int32_t NextOrder = 0;
  // When not 0, every value added gets this order (a re-parse of a stored
  // value keeps the position of the declaration it came from).
  int32_t FixedOrder = 0;
  // Some value added since the last Clear had HasVar / Deferred.
  bool HasVarValues = false;
  bool HasDeferredValues = false;
  // Values holds a custom property.
  bool HasCustomValues = false;

 private:
  // This style's custom properties in a block of their own, made on first
  // use when it has many or some refer to others (a rule that Combine
  // merges into each element it matches); none otherwise.
  const TMarroCustomBlock* SharedCustomBlock() const;
  void ForgetCustomBlock() {
    if (CustomBlockKnown_) {
      CustomBlock_.reset();
      CustomBlockKnown_ = false;
    }
  }
  mutable std::shared_ptr<TMarroCustomBlock> CustomBlock_;
  mutable bool CustomBlockKnown_ = false;
};

// ---------------------------------------------------------------------------
// Keyword lists shared by the property table and the parsers

inline constexpr std::string_view kBorderStyleKeywords =
    "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
inline constexpr std::string_view kListStyleTypeKeywords =
    "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;"
    "hebrew;hiragana;hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;"
    "lower-roman;upper-alpha;upper-latin;upper-roman";
inline constexpr std::string_view kListStylePositionKeywords = "inside;outside";
inline constexpr std::string_view kBackgroundRepeatKeywords = "repeat;repeat-x;repeat-y;no-repeat";
inline constexpr std::string_view kBackgroundAttachmentKeywords = "scroll;fixed";
inline constexpr std::string_view kBackgroundBoxKeywords = "border-box;padding-box;content-box";
inline constexpr std::string_view kFlexDirectionKeywords = "row;row-reverse;column;column-reverse";
inline constexpr std::string_view kFlexWrapKeywords = "nowrap;wrap;wrap-reverse";
inline constexpr std::string_view kFontStyleKeywords = "normal;italic";
inline constexpr std::string_view kFontVariantKeywords =
    "normal;small-caps;all-small-caps;petite-caps;all-petite-caps;unicase;titling-caps";
inline constexpr std::string_view kFontWeightKeywords = "normal;bold;bolder;lighter";
inline constexpr std::string_view kFontSizeKeywords =
    "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger";
inline constexpr std::string_view kTextDecorationStyleKeywords = "solid;double;dotted;dashed;wavy";
inline constexpr std::string_view kOverflowKeywords =
    "visible;hidden;scroll;auto;no-display;no-content";
inline constexpr std::string_view kAlignmentKeywords =
    "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end";

// The keyword list of a property, or empty.
std::string_view GetKeywordList(int32_t Id);
// The longhands an inherit marker on a shorthand stands for; empty for any
// other id.
std::span<const int32_t> GetShorthandLonghands(int32_t Id);
// Builds the keyword lists and the shorthand map now rather than on first use.
void InitPropertyTables();

// ---------------------------------------------------------------------------
// Value parsers

// Flags of ParseLengthToken.
inline constexpr uint32_t lfDimension = 1;     // lengths allowed
inline constexpr uint32_t lfPercentage = 2;    // percentages allowed
inline constexpr uint32_t lfNumber = 4;        // bare numbers allowed
inline constexpr uint32_t lfInteger = 8;       // bare numbers allowed, integers only
inline constexpr uint32_t lfNonNegative = 16;  // negative values refused

// The keyword length index of the marker before a minmax() track's two sizes.
inline constexpr int32_t kMinMaxTrackMarker = 32766;
// The most tracks a grid template keeps (a minmax() track counts as one);
// grid layout builds no more than this in either direction, so a longer
// template keeps its first tracks and the rest would never be used.
inline constexpr size_t kMaxGridTracks = 1000;

// The component value at Index; none outside the list.
const TMarroCssToken* TokenAt(TMarroCssTokenSpan List, ptrdiff_t Index);
const TMarroCssToken* TokenAt(const TMarroCssTokenList& List, ptrdiff_t Index);
// An ident's text lower-cased in ASCII ("--" names as written); empty for
// any other token and for none.
std::string IdentText(const TMarroCssToken* Token);
// The character of a delimiter token (kinds 1 to 127); 0 otherwise.
char DelimChar(const TMarroCssToken* Token);

bool ParseLengthToken(const TMarroCssToken* Token, TMarroCssLength& Length, uint32_t Flags,
                      std::string_view Keywords = {});
// deg, grad, rad, turn (and a percentage of a full turn when AllowPercent);
// a bare 0 is 0 degrees.
bool ParseAngleToken(const TMarroCssToken* Token, float& Degrees, bool AllowPercent);
// Value = Base + the index of the ident in Keywords.
bool ParseKeywordToken(const TMarroCssToken* Token, int32_t& Value, std::string_view Keywords,
                       int32_t Base = 0);
// A hash, currentcolor, a named colour, or rgb()/rgba()/hsl()/hsla().
bool ParseColorToken(const TMarroCssToken* Token, TMarroWebColor& Color);
// ParseColorToken, or "auto" as the current colour.
bool ParseColorOrAuto(const TMarroCssToken* Token, TMarroWebColor& Color);
bool ParseColorFunction(std::string_view Name, const TMarroCssTokenList& Arguments,
                        TMarroWebColor& Color);
// A url token, or url("...") / src("..."); the text trimmed of whitespace.
bool ParseUrlToken(const TMarroCssToken* Token, std::string& Url);
// "none" gives an empty Url.
bool ParseImageUrlOrNone(const TMarroCssToken* Token, std::string& Url);
// none, a URL, or a gradient function.
bool IsImageToken(const TMarroCssToken* Token);
// A non-negative length or thin / medium / thick (1, 3, 5 px).
bool ParseBorderWidth(const TMarroCssToken* Token, TMarroCssLength& Length);
// A keyword of kFontWeightKeywords, or a number from 1 to 1000 (units none).
bool ParseFontWeight(const TMarroCssToken* Token, TMarroCssLength& Length);
// An ident that is not default, initial, inherit or unset.
bool IsFamilyNameIdent(const TMarroCssToken* Token);

// One- or two-value positions from Index (advanced past what was read);
// keyword lengths index "left;right;top;bottom;center" unless turned into
// percentages.
bool ParsePosition(TMarroCssTokenSpan Tokens, size_t& Index, TMarroCssLength& X, TMarroCssLength& Y,
                   bool KeywordsToPercent);
// cover / contain, or one or two sizes (a missing height is auto).
bool ParseBackgroundSize(TMarroCssTokenSpan Tokens, size_t& Index, TMarroCssSize& Size);
// A position, then "/" and a size when present (else auto auto).
bool ParsePositionAndSize(TMarroCssTokenSpan Tokens, size_t& Index, TMarroCssLength& X,
                          TMarroCssLength& Y, TMarroCssSize& Size);
// One or two lengths (B = A when there is one).
bool ParseLengthPair(TMarroCssTokenSpan Tokens, TMarroCssLength& A, TMarroCssLength& B,
                     uint32_t Flags);
// One to four values, each of which must parse; the count, or 0.
int32_t ParseLengthList4(TMarroCssTokenSpan Tokens, TMarroCssLength (&Lengths)[4], uint32_t Flags,
                         std::string_view Keywords);
int32_t ParseKeywordList4(TMarroCssTokenSpan Tokens, int32_t (&Values)[4],
                          std::string_view Keywords);
int32_t ParseColorList4(TMarroCssTokenSpan Tokens, TMarroWebColor (&Colors)[4]);
int32_t ParseBorderWidthList4(TMarroCssTokenSpan Tokens, TMarroCssLength (&Lengths)[4]);
// The families from Start on, joined by "," (names with a comma or a double
// quote, and empty names, in double quotes).
bool ParseFontFamilyList(TMarroCssTokenSpan Tokens, size_t Start, std::string& Families);

// The arguments of calc() as a length (px, percentage or px + percentage; a
// bare number with units none only when AllowNumber).
bool CalcToLength(const TMarroCssTokenList& Arguments, bool NonNegative, bool AllowNumber,
                  TMarroCssLength& Length);
// min(), max() and clamp().
bool ParseMathFunction(std::string_view Name, const TMarroCssTokenList& Arguments,
                       TMarroCssLength& Length);
// Some calc(), min(), max() or clamp(), at any depth, uses em, rem, ex, ch,
// vw, vh, vmin or vmax.
bool ContainsDeferredMath(TMarroCssTokenSpan Tokens);
// Some function named var, at any depth.
bool ContainsVar(TMarroCssTokenSpan Tokens);
bool ContainsVar(const TMarroCssTokenList& Tokens);

// ---------------------------------------------------------------------------
// Shorthands. Each stores its longhands through Style.AddValue, or nothing
// when the value does not fit (text-decoration, text-emphasis and the grid
// line pairs store what they read as they go). False when nothing was stored
// because the value did not fit.

// The one-to-four-value rule: FirstId is the top (or top-left) longhand, the
// next three ids follow it; stored top, right, bottom, left.
void AddSideLengths(TMarroStyle& Style, int32_t FirstId, std::span<const TMarroCssLength> Lengths,
                    bool Important);
void AddSideIntegers(TMarroStyle& Style, int32_t FirstId, std::span<const int32_t> Values,
                     bool Important);
void AddSideColors(TMarroStyle& Style, int32_t FirstId, std::span<const TMarroWebColor> Colors,
                   bool Important);
// Width (default 3 px), style (default none) and colour (default the current
// colour) in any order, each at most once.
bool ParseBorderTriple(TMarroCssTokenSpan Tokens, TMarroCssLength& Width, int32_t& Style,
                       TMarroWebColor& Color);
// At most three of normal, a style, a variant and a weight from Index.
void ParseFontPrefix(TMarroCssTokenSpan Tokens, size_t& Index, int32_t& Style, int32_t& Variant,
                     TMarroCssLength& Weight);

bool ParseBackground(TMarroStyle& Style, TMarroCssTokenSpan Tokens, const std::string& BaseUrl,
                     bool Important, const TMarroValueSource* Source = nullptr);
bool ParseBackgroundImage(TMarroStyle& Style, TMarroCssTokenSpan Tokens, const std::string& BaseUrl,
                          bool Important, const TMarroValueSource* Source = nullptr);
bool ParseBackgroundPosition(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
bool ParseBackgroundSizeList(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
bool ParseBackgroundKeywordList(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens,
                                bool Important);
bool ParseBorder(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
bool ParseBorderSide(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important);
bool ParseOutline(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
// border-radius, border-radius-x and border-radius-y.
bool ParseBorderRadius(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important);
bool ParseListStyle(TMarroStyle& Style, TMarroCssTokenSpan Tokens, const std::string& BaseUrl,
                    bool Important);
bool ParseFont(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
void ParseTextDecoration(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
// The bit set of underline (1), overline (2) and line-through (4); always stored.
void ParseTextDecorationLine(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
void ParseTextEmphasis(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
bool ParseFlex(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
bool ParseFlexFlow(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important);
// grid-column or grid-row: each half goes through AddPropertyTokens.
bool ParseGridLinePair(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important);

}  // namespace marro
