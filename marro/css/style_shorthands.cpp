// Shorthands and layered background properties: each reads the whole value
// and stores one value per longhand, in a fixed sequence, so that a later
// declaration of a longhand overrides the shorthand's value for it.
#include <algorithm>
#include <string>
#include <vector>

#include "marro/base/css_strings.h"
#include "marro/css/style.h"
#include "marro/css/style_internal.h"

namespace marro {

using namespace style_detail;

namespace {

// Bare numbers are not in this set. Where one may stand, the caller asks for it itself: the line
// height in ParseFontItems passes lfNumber, and ParseFlex tests for numbers on its own.
constexpr uint32_t kLengthsNonNegative = lfDimension | lfPercentage | lfNonNegative;  // 19
constexpr std::string_view kFlexBasisKeywords = "auto;content;fit-content;min-content;max-content";

// Index into a one-to-four-value list for side (or corner) I.
size_t SideSource(size_t Count, size_t Side) {
  // For sides 0 to 3, one value gives sources 0 0 0 0, two give 0 1 0 1, three give 0 1 2 1 and
  // four give 0 1 2 3. Count must be 1 to 4. The function does not check this, so the AddSide
  // routines refuse other sizes before they call it.
  switch (Side) {
    case 0:
      return 0;
    case 1:
      return Count >= 2 ? 1 : 0;
    case 2:
      return Count >= 3 ? 2 : 0;
    default:
      return Count == 4 ? 3 : Count >= 2 ? 1 : 0;
  }
}

// A token's own text for a word list: an ident's or string's text as
// written, a function's name, any other token's source text.
std::string OwnText(const TMarroCssToken& Token) {
  if (Token.Kind == ctkIdent || Token.Kind == ctkString || Token.Kind == ctkFunction)
    return Token.Value;
  return Token.ToText(false);
}

// Zero counts as non-negative, and a null token simply gives false.
bool IsNonNegativeNumber(const TMarroCssToken* Token) {
  return Token && Token->Kind == ctkNumber && Token->Number >= 0;
}

// The keywords of the background shorthand by what they set, each with
// its index in its property's keyword list.
enum TBackgroundWordKind : uint8_t {
  // Such an item may still be a colour, an image or the start of a position, so
  // ReadBackgroundLayers goes on to try those readers on it.
  bwkNotIdent,
  bwkOther,  // an ident that is none of the keywords below
  bwkNone,   // the image none
  bwkPosition,
  bwkRepeat,
  bwkAttachment,
  bwkBox,
};

// For the repeat, attachment and box kinds, Index is stored unchanged as the value of the
// longhand, so it has to match the order of that property's keyword list.
struct TBackgroundWord {
  TBackgroundWordKind Kind;
  int32_t Index;
};

// Compares exactly, so the caller must pass lower-case text. For example no-repeat gives bwkRepeat
// with index 3, while a colour name such as red is not in the table and gives bwkOther.
TBackgroundWord BackgroundWordOf(std::string_view Lower) {
  struct TEntry {
    std::string_view Word;
    TBackgroundWord Meaning;
  };
  static constexpr TEntry kWords[] = {
      {"none", {bwkNone, 0}},        {"left", {bwkPosition, 0}},     {"right", {bwkPosition, 1}},
      {"top", {bwkPosition, 2}},     {"bottom", {bwkPosition, 3}},   {"center", {bwkPosition, 4}},
      {"repeat", {bwkRepeat, 0}},    {"repeat-x", {bwkRepeat, 1}},   {"repeat-y", {bwkRepeat, 2}},
      {"no-repeat", {bwkRepeat, 3}}, {"scroll", {bwkAttachment, 0}}, {"fixed", {bwkAttachment, 1}},
      {"border-box", {bwkBox, 0}},   {"padding-box", {bwkBox, 1}},   {"content-box", {bwkBox, 2}},
  };
  for (const TEntry& Entry : kWords)
    if (Entry.Word == Lower) return Entry.Meaning;
  return {bwkOther, 0};
}

// Builds a new token on every call, because each layer without an image needs one that its list
// can own.
std::unique_ptr<TMarroCssToken> MakeNoneIdent() {
  auto Token = TMarroCssToken::CreateText(ctkIdent, "none");
  Token->Raw = "none";
  return Token;
}

// The lists of a background shorthand's layers while it is read.
struct TBackgroundLayers {
  // Where each layer's image stands in the value's tokens, or -1.
  std::vector<ptrdiff_t> ImagesAt;
  // Entry N of every list belongs to layer N. The lists therefore have to grow together, one entry
  // per layer, even for parts that the layer leaves out.
  std::vector<TMarroCssLength> PositionsX, PositionsY;
  std::vector<TMarroCssSize> Sizes;
  std::vector<int32_t> Repeats, Attachments, Origins, Clips;

  // Clearing a vector keeps its capacity, and that is what lets the lists kept per thread be
  // filled again without new allocations.
  void Clear() {
    ImagesAt.clear();
    PositionsX.clear();
    PositionsY.clear();
    Sizes.clear();
    Repeats.clear();
    Attachments.clear();
    Origins.clear();
    Clips.clear();
  }
  // The room of an unusually long list of layers is not kept.
  void Trim() {
    // Sizes stands in for all the lists, since they grow in step. Capacity is tested and not size,
    // because the room stays after a clear. Assigning a fresh object gives the room back.
    if (Sizes.capacity() > 64) *this = TBackgroundLayers();
  }
};

}  // namespace

// Serves one border side or the outline. It checks nothing, so callers must have read the whole
// value successfully before they call it.
void StoreBorderTriple(TMarroStyle& Style, int32_t WidthId, int32_t StyleId, int32_t ColorId,
                       const TMarroCssLength& Width, int32_t BorderStyle,
                       const TMarroWebColor& Color, bool Important) {
  AddLength(Style, WidthId, Width, Important);
  AddInteger(Style, StyleId, BorderStyle, Important);
  AddColor(Style, ColorId, Color, Important);
}

// Writes twelve longhands: the widths of all sides, then the styles, then the colours. The ids are
// spelled out one by one, so this routine does not depend on their being consecutive, as the
// AddSide routines do.
void StoreBorder(TMarroStyle& Style, const TMarroCssLength& Width, int32_t BorderStyle,
                 const TMarroWebColor& Color, bool Important) {
  for (int32_t Id : {msid_border_left_width, msid_border_right_width, msid_border_top_width,
                     msid_border_bottom_width})
    AddLength(Style, Id, Width, Important);
  for (int32_t Id : {msid_border_left_style, msid_border_right_style, msid_border_top_style,
                     msid_border_bottom_style})
    AddInteger(Style, Id, BorderStyle, Important);
  for (int32_t Id : {msid_border_left_color, msid_border_right_color, msid_border_top_color,
                     msid_border_bottom_color})
    AddColor(Style, Id, Color, Important);
}

// Handles the words that set all three parts at once: initial is 0 1 auto, auto is 1 1 auto and
// none is 0 0 auto.
bool FlexKeyword(std::string_view Word, float& Grow, float& Shrink, TMarroCssLength& Basis) {
  if (Word == "initial") {
    Grow = 0, Shrink = 1;
  } else if (Word == "auto") {
    Grow = 1, Shrink = 1;
  } else if (Word == "none") {
    Grow = 0, Shrink = 0;
  } else {
    // Nothing has been written at this point, so the defaults that ParseFlex put into Grow, Shrink
    // and Basis still hold for its next attempts.
    return false;
  }
  // Index 0 is auto, the first word of kFlexBasisKeywords.
  Basis = KeywordLength(0);
  return true;
}

// Maps a side's shorthand to its three longhands. When it returns false the output ids are left
// unset, so the result must be checked before they are used.
bool BorderSideIds(int32_t Id, int32_t& WidthId, int32_t& StyleId, int32_t& ColorId) {
  switch (Id) {
    case msid_border_top:
      WidthId = msid_border_top_width, StyleId = msid_border_top_style,
      ColorId = msid_border_top_color;
      return true;
    case msid_border_right:
      WidthId = msid_border_right_width, StyleId = msid_border_right_style,
      ColorId = msid_border_right_color;
      return true;
    case msid_border_bottom:
      WidthId = msid_border_bottom_width, StyleId = msid_border_bottom_style,
      ColorId = msid_border_bottom_color;
      return true;
    case msid_border_left:
      WidthId = msid_border_left_width, StyleId = msid_border_left_style,
      ColorId = msid_border_left_color;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Shared routines

void AddSideLengths(TMarroStyle& Style, int32_t FirstId, std::span<const TMarroCssLength> Lengths,
                    bool Important) {
  // The four longhands must have consecutive ids from FirstId on, in the order that SideSource
  // counts. An empty list or one of more than four stores nothing, and the caller is not told.
  if (Lengths.empty() || Lengths.size() > 4) return;
  // Two lengths 1px 2px store 1px, 2px, 1px, 2px under FirstId to FirstId + 3.
  for (size_t Side = 0; Side < 4; ++Side)
    AddLength(Style, FirstId + static_cast<int32_t>(Side),
              Lengths[SideSource(Lengths.size(), Side)], Important);
}

// Follows the same rule as AddSideLengths, for integers: three values 4 5 6 are stored as 4, 5, 6,
// 5.
void AddSideIntegers(TMarroStyle& Style, int32_t FirstId, std::span<const int32_t> Values,
                     bool Important) {
  if (Values.empty() || Values.size() > 4) return;
  for (size_t Side = 0; Side < 4; ++Side)
    AddInteger(Style, FirstId + static_cast<int32_t>(Side), Values[SideSource(Values.size(), Side)],
               Important);
}

// Follows the same rule for colours, so a single colour reaches all four sides.
void AddSideColors(TMarroStyle& Style, int32_t FirstId, std::span<const TMarroWebColor> Colors,
                   bool Important) {
  if (Colors.empty() || Colors.size() > 4) return;
  for (size_t Side = 0; Side < 4; ++Side)
    AddColor(Style, FirstId + static_cast<int32_t>(Side), Colors[SideSource(Colors.size(), Side)],
             Important);
}

bool ParseBorderTriple(TMarroCssTokenSpan Tokens, TMarroCssLength& Width, int32_t& Style,
                       TMarroWebColor& Color) {
  return ParseBorderTripleItems(Tokens, Width, Style, Color);
}

namespace {

// ParseFontPrefix over built tokens or simple values.
template <class TItem>
void ParseFontPrefixItems(std::span<const TItem> Items, size_t& Index, int32_t& Style,
                          int32_t& Variant, TMarroCssLength& Weight) {
  // Each part may be set once. A repeated one finds its flag already set and is offered to the
  // parts that are still open.
  bool HaveStyle = false, HaveVariant = false, HaveWeight = false;
  // At most three items are read, one for each part, and a normal uses up one of these turns. In
  // "normal normal normal 12px" the loop ends with Index at 12px.
  for (int Read = 0; Read < 3 && Index < Items.size(); ++Read) {
    const TItem& Item = Items[Index];
    const TMarroLowerWord LowerWord = IdentWord(Item);
    const std::string_view Word = LowerWord.View();
    int32_t Keyword;
    // Tested first, so that normal sets no flag: in "normal bold" the weight is still open when
    // bold is read.
    if (Word == "normal") {
      // Stands for whichever of the three is left; changes nothing.
    } else if (!HaveStyle && (Word == "italic" || Word == "oblique")) {
      // Italic and oblique are stored as the same value.
      Style = 1;
      HaveStyle = true;
    } else if (!HaveVariant && ParseKeywordItem(Item, Keyword, kFontVariantKeywords)) {
      // Any keyword past the second in the list is stored as 1, so Variant is either 0 or 1.
      Variant = std::min(Keyword, 1);
      HaveVariant = true;
    } else if (!HaveWeight && ParseFontWeightItem(Item, Weight)) {
      HaveWeight = true;
    } else {
      // This is no error. Index stays on the first item that is not part of the prefix, which is
      // where ParseFontItems expects the font size.
      return;
    }
    ++Index;
  }
}

}  // namespace

// Index is moved past the items that were read. Style, Variant and Weight must hold their defaults
// on entry, because a part that is not given is not written.
void ParseFontPrefix(TMarroCssTokenSpan Tokens, size_t& Index, int32_t& Style, int32_t& Variant,
                     TMarroCssLength& Weight) {
  ParseFontPrefixItems(Tokens, Index, Style, Variant, Weight);
}

// ---------------------------------------------------------------------------
// Backgrounds

namespace {

// The two overloads of IsImageItem let ReadBackgroundLayers ask the same question of a built token
// and of a simple value.
bool IsImageItem(const TMarroCssToken* Token) {
  return IsImageToken(Token);
}
bool IsImageItem(const TMarroSimpleValue& Value) {
  return Value.Kind == kSimpleImageKind || Value.Kind == ctkUrl || IsIdent(Value, "none");
}

// Reads the layers of a background shorthand over built tokens or simple
// values into L (ImagesAt indexing Items) and the colour of its last
// layer; false when the value is no background.
template <class TItem>
bool ReadBackgroundLayers(std::span<const TItem> Items, TBackgroundLayers& L,
                          TMarroWebColor& Color) {
  // When reading fails, L may already hold some layers, so the caller must clear it before it is
  // used again.
  std::vector<ptrdiff_t>& ImagesAt = L.ImagesAt;
  // Each part between commas (there is always one) is one layer.
  for (size_t Begin = 0; Begin <= Items.size();) {
    // Finds the comma that ends this layer, or the end of the value. With five items and a comma
    // at index 2, the layers are items 0 to 1 and 3 to 4.
    size_t End = Begin;
    while (End < Items.size() && KindOf(Items[End]) != ',') ++End;
    const std::span<const TItem> Layer = Items.subspan(Begin, End - Begin);
    const ptrdiff_t LayerAt = static_cast<ptrdiff_t>(Begin);
    // A colour is accepted in the last layer alone. In an earlier layer it falls through to the
    // other tests.
    const bool Last = End == Items.size();
    // After the last layer Begin becomes Items.size() + 1, which ends the loop. The loop condition
    // uses <= so that an empty value, or the empty part after a trailing comma, still gives a
    // layer made of defaults.
    Begin = End + 1;
    ptrdiff_t ImageAt = -1;
    // The defaults are set afresh for every layer, so nothing carries over from the one before:
    // position 0% 0%, the first size keyword for both sizes, repeat, scroll, origin padding-box
    // and clip border-box.
    TMarroCssLength X = MakeLength(0, cssUnitsPercentage), Y = X;
    TMarroCssSize Size = TMarroCssSize::Create(KeywordLength(0), KeywordLength(0));
    int32_t Repeat = 0, Attachment = 0, Origin = 1, Clip = 0;
    bool HaveColor = false, HavePosition = false, HaveRepeat = false, HaveAttachment = false;
    int Boxes = 0;

    size_t I = 0;
    while (I < Layer.size()) {
      const TItem& Item = Layer[I];
      // An ident is sorted once: a keyword of the shorthand is no colour
      // name, an ident that is none of them starts no position.
      const TBackgroundWord Word = KindOf(Item) == ctkIdent
                                       ? BackgroundWordOf(TMarroLowerWord(ValueOf(Item)).View())
                                       : TBackgroundWord{bwkNotIdent, 0};
      // The colour is tried first. An item that is not a colour, or that comes after the colour
      // was found, goes on to the tests below.
      if (Last && !HaveColor && (Word.Kind == bwkNotIdent || Word.Kind == bwkOther) &&
          ParseColorItem(Item, Color)) {
        HaveColor = true;
        ++I;
        continue;
      }
      // Among idents only none counts as an image. Once ImageAt is set, a second image or none is
      // not taken here again.
      if (ImageAt < 0 && (Word.Kind == bwkNotIdent ? IsImageItem(Item) : Word.Kind == bwkNone)) {
        ImageAt = LayerAt + static_cast<ptrdiff_t>(I);
        ++I;
        continue;
      }
      if (!HavePosition && (Word.Kind == bwkNotIdent || Word.Kind == bwkPosition)) {
        size_t At = I;
        if (ParsePositionAndSize(Layer, At, X, Y, Size)) {
          HavePosition = true;
          I = At;
          continue;
        }
      }
      // The tests from here on take exactly one item each and share the step at the end of the
      // loop. A second repeat or attachment keyword in the same layer matches none of them and
      // rejects the value.
      if (!HaveRepeat && Word.Kind == bwkRepeat) {
        Repeat = Word.Index;
        HaveRepeat = true;
      } else if (!HaveAttachment && Word.Kind == bwkAttachment) {
        Attachment = Word.Index;
        HaveAttachment = true;
      } else if (Boxes < 2 && Word.Kind == bwkBox) {
        // For "padding-box content-box" the first word sets origin and clip to 1, and the second
        // changes the clip alone to 2. A third box is refused.
        const int32_t Keyword = Word.Index;
        // The first box sets both the origin and the clip, a second the clip.
        if (Boxes == 0) Origin = Keyword;
        Clip = Keyword;
        ++Boxes;
      } else {
        // One item without a place rejects the whole shorthand and not just its layer. Nothing has
        // been stored in the style yet.
        return false;
      }
      ++I;
    }

    // All eight lists get their entry here, also when the layer has no image (-1), which keeps
    // their indexes in step.
    ImagesAt.push_back(ImageAt);
    L.PositionsX.push_back(X);
    L.PositionsY.push_back(Y);
    L.Sizes.push_back(Size);
    L.Repeats.push_back(Repeat);
    L.Attachments.push_back(Attachment);
    L.Origins.push_back(Origin);
    L.Clips.push_back(Clip);
  }
  return true;
}

// The background shorthand over built tokens or simple values; StoreImage
// stores background-image from L.ImagesAt, in its place among the
// longhands.
template <class TItem, class TStoreImage>
bool ParseBackgroundItems(TMarroStyle& Style, std::span<const TItem> Items,
                          const std::string& BaseUrl, bool Important, TStoreImage StoreImage) {
  // Without a colour in the value, transparent is stored, so the shorthand resets an earlier
  // background-color.
  TMarroWebColor Color = TMarroWebColor::Transparent();
  // The layers' lists are read into lists kept per thread and stored in
  // blocks of their size: no allocation per list while reading.
  thread_local TBackgroundLayers Scratch;
  TBackgroundLayers& L = Scratch;
  // The lists still hold the layers of the last value read on this thread, possibly one that was
  // rejected halfway, so they must be emptied first.
  L.Clear();
  // The whole value is read before the first store, so a rejected shorthand leaves the style as it
  // was.
  if (!ReadBackgroundLayers(Items, L, Color)) {
    L.Trim();
    return false;
  }

  AddColor(Style, msid_background_color, Color, Important);
  // The callback gets indexes and not images, because built tokens and simple values turn an image
  // into a stored value in different ways.
  StoreImage(L.ImagesAt);
  AddString(Style, msid_background_image_baseurl, BaseUrl, Important);
  // The lists are handed over without a move, so the buffers stay with Scratch for the next value.
  Style.EmplaceValue(msid_background_position_x, Important,
                     [&](TMarroPropertyValue& V) { V.InitLengthList(L.PositionsX, Important); });
  Style.EmplaceValue(msid_background_position_y, Important,
                     [&](TMarroPropertyValue& V) { V.InitLengthList(L.PositionsY, Important); });
  Style.EmplaceValue(msid_background_size, Important,
                     [&](TMarroPropertyValue& V) { V.InitSizeList(L.Sizes, Important); });
  const auto AddList = [&](int32_t Id, const std::vector<int32_t>& List) {
    Style.EmplaceValue(Id, Important,
                       [&](TMarroPropertyValue& V) { V.InitIntegerList(List, Important); });
  };
  AddList(msid_background_repeat, L.Repeats);
  AddList(msid_background_attachment, L.Attachments);
  AddList(msid_background_origin, L.Origins);
  AddList(msid_background_clip, L.Clips);
  // Trimming has to come after the stores, because it may replace the lists that they read.
  L.Trim();
  return true;
}

}  // namespace

bool ParseBackground(TMarroStyle& Style, TMarroCssTokenSpan Tokens, const std::string& BaseUrl,
                     bool Important, const TMarroValueSource* Source) {
  // One more than the number of commas, which is the number of layers ReadBackgroundLayers makes
  // of the same tokens.
  size_t Count = 1;
  for (const TMarroCssToken* Token : Tokens) Count += Token->Kind == ',';
  return ParseBackgroundItems(
      Style, Tokens, BaseUrl, Important, [&](const std::vector<ptrdiff_t>& ImagesAt) {
        // One layer's image is kept as its text, built again only when read
        // ("none" for a layer without one, which reads as MakeNoneIdent
        // gives); several layers keep their tokens.
        const std::string_view ImageText =
            Count != 1 || !Source  ? std::string_view()
            : ImagesAt.front() < 0 ? std::string_view("none")
                                   : Source->ComponentText(static_cast<size_t>(ImagesAt.front()));
        // The text is empty when there are several layers or no Source, or when the source gives
        // no text for the image. All of these go on to the token list below.
        if (!ImageText.empty()) {
          Style.EmplaceValue(msid_background_image, Important, [&](TMarroPropertyValue& V) {
            V.InitTokensFromSource(ImageText, Source->Depth, {}, Important, false);
          });
          return;
        }
        // Holds one token per layer in layer order, with a none for a layer without an image, so
        // the list lines up with the positions and sizes. The tokens are cloned because the span
        // does not own them.
        TMarroCssTokenList Images;
        Images.reserve(ImagesAt.size());
        for (const ptrdiff_t At : ImagesAt)
          Images.push_back(At >= 0 ? CloneCssToken(Tokens[static_cast<size_t>(At)])
                                   : MakeNoneIdent());
        Style.EmplaceValue(msid_background_image, Important, [&](TMarroPropertyValue& V) {
          V.InitTokens(std::move(Images), Important, false);
        });
      });
}

// False means that the value was not handled here and nothing was stored, so the caller has to
// take the path over built tokens.
bool ParseBackgroundValues(TMarroStyle& Style, std::span<const TMarroSimpleValue> Values,
                           int32_t Depth, const std::string& BaseUrl, bool Important) {
  // Several layers keep their images as tokens, which the general path
  // builds.
  for (const TMarroSimpleValue& Value : Values)
    if (Value.Kind == ',') return false;
  // The result is not passed on. A value that ReadBackgroundLayers rejects stores nothing and
  // still counts as handled, so this function returns true for it.
  ParseBackgroundItems(
      Style, Values, BaseUrl, Important, [&](const std::vector<ptrdiff_t>& ImagesAt) {
        // Without commas there is exactly one layer and it begins at item 0, so the first entry of
        // ImagesAt is the only one and indexes Values directly.
        const std::string_view ImageText = ImagesAt.front() < 0
                                               ? std::string_view("none")
                                               : Values[static_cast<size_t>(ImagesAt.front())].Raw;
        Style.EmplaceValue(msid_background_image, Important, [&](TMarroPropertyValue& V) {
          V.InitTokensFromSource(ImageText, Depth, {}, Important, false);
        });
      });
  return true;
}

bool ParseBackgroundImage(TMarroStyle& Style, TMarroCssTokenSpan Tokens, const std::string& BaseUrl,
                          bool Important, const TMarroValueSource* Source) {
  // The value is completed before it is added, so a bad layer further on leaves the style
  // unchanged.
  TMarroPropertyValue V;
  if (Source && Tokens.size() == 1) {
    // One image, which its text gives back as it is.
    V.InitTokensFromSource(Source->Text, Source->Depth, {}, Important, false);
  } else {
    TMarroCssTokenList Images;
    for (TMarroCssTokenSpan Layer : SplitTokenSpanByComma(Tokens)) {
      // A layer must be exactly one token. An empty layer or one with anything beside the image
      // rejects the whole list.
      if (Layer.size() != 1) return false;
      Images.push_back(CloneCssToken(Layer[0]));
    }
    V.InitTokens(std::move(Images), Important, false);
  }
  Style.AddValue(msid_background_image, std::move(V));
  // The base URL is stored along with the image, as the shorthand does, so that both come from the
  // same declaration.
  AddString(Style, msid_background_image_baseurl, BaseUrl, Important);
  return true;
}

bool ParseBackgroundPosition(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  std::vector<TMarroCssLength> Xs, Ys;
  for (TMarroCssTokenSpan Layer : SplitTokenSpanByComma(Tokens)) {
    size_t Index = 0;
    TMarroCssLength X, Y;
    // Reading a position is not enough: Index must also have reached the end of the layer, or
    // leftover tokens would be dropped unnoticed.
    if (!ParsePosition(Layer, Index, X, Y, true) || Index != Layer.size()) return false;
    Xs.push_back(X);
    Ys.push_back(Y);
  }
  // One value object serves both longhands. It is moved into the style and then filled anew for
  // the y list, which has as many entries as the x list.
  TMarroPropertyValue V;
  V.InitLengthList(std::move(Xs), Important);
  Style.AddValue(msid_background_position_x, std::move(V));
  V.InitLengthList(std::move(Ys), Important);
  Style.AddValue(msid_background_position_y, std::move(V));
  return true;
}

bool ParseBackgroundSizeList(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  std::vector<TMarroCssSize> Sizes;
  for (TMarroCssTokenSpan Layer : SplitTokenSpanByComma(Tokens)) {
    size_t Index = 0;
    TMarroCssSize Size;
    // As for positions, a layer with tokens left after its size is refused, and then no layer is
    // stored.
    if (!ParseBackgroundSize(Layer, Index, Size) || Index != Layer.size()) return false;
    Sizes.push_back(Size);
  }
  TMarroPropertyValue V;
  V.InitSizeList(std::move(Sizes), Important);
  Style.AddValue(msid_background_size, std::move(V));
  return true;
}

bool ParseBackgroundKeywordList(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens,
                                bool Important) {
  // Id chooses the keyword list and also names the property that is stored, so the integers kept
  // are indexes into that property's own list.
  const std::string_view Keywords = GetKeywordList(Id);
  std::vector<int32_t> Values;
  for (TMarroCssTokenSpan Layer : SplitTokenSpanByComma(Tokens)) {
    int32_t Keyword;
    // Takes exactly one keyword per layer, and one bad layer rejects the declaration.
    if (Layer.size() != 1 || !ParseKeywordToken(Layer[0], Keyword, Keywords)) return false;
    Values.push_back(Keyword);
  }
  TMarroPropertyValue V;
  V.InitIntegerList(std::move(Values), Important);
  Style.AddValue(Id, std::move(V));
  return true;
}

// ---------------------------------------------------------------------------
// Borders and outlines

bool ParseBorder(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  TMarroCssLength Width;
  // Has no value until ParseBorderTriple succeeds, so it must not be read before that result is
  // checked.
  int32_t BorderStyle;
  TMarroWebColor Color;
  if (!ParseBorderTriple(Tokens, Width, BorderStyle, Color)) return false;
  StoreBorder(Style, Width, BorderStyle, Color, Important);
  return true;
}

bool ParseBorderSide(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important) {
  int32_t WidthId, StyleId, ColorId;
  // An id that is not one of the four side shorthands is refused before the tokens are looked at.
  if (!BorderSideIds(Id, WidthId, StyleId, ColorId)) return false;
  TMarroCssLength Width;
  int32_t BorderStyle;
  TMarroWebColor Color;
  if (!ParseBorderTriple(Tokens, Width, BorderStyle, Color)) return false;
  StoreBorderTriple(Style, WidthId, StyleId, ColorId, Width, BorderStyle, Color, Important);
  return true;
}

// An outline is read by the same rules as a border and differs only in the longhands it is stored
// under.
bool ParseOutline(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  TMarroCssLength Width;
  int32_t BorderStyle;
  TMarroWebColor Color;
  if (!ParseBorderTriple(Tokens, Width, BorderStyle, Color)) return false;
  StoreBorderTriple(Style, msid_outline_width, msid_outline_style, msid_outline_color, Width,
                    BorderStyle, Color, Important);
  return true;
}

bool ParseBorderRadius(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important) {
  TMarroCssLength Horizontal[4], Vertical[4];
  if (Id == msid_border_radius) {
    // In "10px 20px / 5px" the slash is at index 2, NH is 2 and NV is 1. The horizontal radii
    // become 10px 20px 10px 20px and the vertical ones 5px for all four corners.
    const ptrdiff_t Slash = FindDelim(Tokens, '/');
    if (Slash >= 0) {
      const size_t S = static_cast<size_t>(Slash);
      const int32_t NH =
          ParseLengthList4(Tokens.first(S), Horizontal, kLengthsNonNegative, std::string_view());
      const int32_t NV = ParseLengthList4(Tokens.subspan(S + 1), Vertical, kLengthsNonNegative, {});
      // A count of 0 means that the half could not be read. Both halves are checked before either
      // is stored, so no corner gets just one of its radii.
      if (NH == 0 || NV == 0) return false;
      AddSideLengths(Style, msid_border_top_left_radius_x, std::span(Horizontal, NH), Important);
      AddSideLengths(Style, msid_border_top_left_radius_y, std::span(Vertical, NV), Important);
      return true;
    }
    const int32_t N = ParseLengthList4(Tokens, Horizontal, kLengthsNonNegative, {});
    if (N == 0) return false;
    AddSideLengths(Style, msid_border_top_left_radius_x, std::span(Horizontal, N), Important);
    // Without a slash the same lengths serve both axes, which makes the corners round and not
    // elliptic.
    AddSideLengths(Style, msid_border_top_left_radius_y, std::span(Horizontal, N), Important);
    return true;
  }
  // From here on Id should be one of the two single-axis properties. For any other id the lengths
  // are read but nothing is stored.
  const int32_t N = ParseLengthList4(Tokens, Horizontal, kLengthsNonNegative, {});
  if (N == 0) return false;
  if (Id == msid_border_radius_x) {
    AddSideLengths(Style, msid_border_top_left_radius_x, std::span(Horizontal, N), Important);
  } else if (Id == msid_border_radius_y) {
    AddSideLengths(Style, msid_border_top_left_radius_y, std::span(Horizontal, N), Important);
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lists and fonts

bool ParseListStyle(TMarroStyle& Style, TMarroCssTokenSpan Tokens, const std::string& BaseUrl,
                    bool Important) {
  int32_t Type = 2, Position = 1;  // disc, outside
  std::string Image;
  bool HaveType = false, HavePosition = false, HaveImage = false;
  int NoneCount = 0;
  // A none cannot be placed when it is met, since it may mean the type or the image depending on
  // what follows. The other parts may come in any order, each once.
  for (const TMarroCssToken* Token : Tokens) {
    if (IsIdent(Token, "none")) {
      ++NoneCount;  // placed once every other part is known
      continue;
    }
    if (!HaveType && ParseKeywordToken(Token, Type, kListStyleTypeKeywords)) {
      HaveType = true;
    } else if (!HavePosition && ParseKeywordToken(Token, Position, kListStylePositionKeywords)) {
      HavePosition = true;
    } else if (!HaveImage && ParseImageUrlOrNone(Token, Image)) {
      HaveImage = true;
    } else {
      return false;
    }
  }
  switch (NoneCount) {
    case 0:
      break;
    case 1:
      // In "none square" the type is given, so the none means the image and square stays. With
      // both a type and an image given, there is no place left for the none.
      if (HaveType) {
        if (HaveImage) return false;
        Image.clear();  // the none is the image
      } else {
        // In "none url(a.png)" the none is the type and the image is kept. For none alone, Image
        // is empty already, so a single none turns off both.
        Type = 0;
      }
      break;
    case 2:
      // Two nones take the places of both type and image, so neither may be given otherwise.
      if (HaveType || HaveImage) return false;
      Type = 0;
      break;
    default:
      return false;
  }
  AddInteger(Style, msid_list_style_type, Type, Important);
  AddInteger(Style, msid_list_style_position, Position, Important);
  AddString(Style, msid_list_style_image, std::move(Image), Important);
  AddString(Style, msid_list_style_image_baseurl, BaseUrl, Important);
  return true;
}

namespace {

bool ParseFontFamilyItems(TMarroCssTokenSpan Tokens, std::string& Family) {
  return ParseFontFamilyList(Tokens, 0, Family);
}
bool ParseFontFamilyItems(std::span<const TMarroSimpleValue> Values, std::string& Family) {
  return ParseFontFamilyValues(Values, Family);
}

// The font shorthand over built tokens or simple values.
template <class TItem>
bool ParseFontItems(TMarroStyle& Style, std::span<const TItem> Items, bool Important) {
  // These are the values stored for parts that the shorthand leaves out, so it resets them, the
  // line height included.
  int32_t FontStyle = 0, Variant = 0;
  TMarroCssLength Weight = KeywordLength(0);
  TMarroCssLength Size = KeywordLength(3);  // medium
  TMarroCssLength LineHeight = KeywordLength(0);
  // The family list is written into a text kept per thread and stored from
  // it: no allocation per declaration.
  thread_local std::string Scratch;
  // The text outlives the call and still holds the family of the last declaration, which is why it
  // is cleared before use.
  std::string& Family = Scratch;
  Family.clear();

  // These words count as system fonts only when they are the whole value. Anywhere else they are
  // read by the general rules below.
  if (Items.size() == 1 && (KindOf(Items[0]) == ctkString || KindOf(Items[0]) == ctkIdent) &&
      KeywordIndex(ValueOf(Items[0]), "caption;icon;menu;message-box;small-caption;status-bar") >=
          0) {
    Family = ValueOf(Items[0]);  // a system font: every other part keeps its default
  } else {
    size_t Index = 0;
    ParseFontPrefixItems(Items, Index, FontStyle, Variant, Weight);
    // The size is required. The bounds test comes first because the prefix may have used up all
    // the items.
    if (Index >= Items.size() ||
        !ParseLengthItem(Items[Index], Size, kLengthsNonNegative, kFontSizeKeywords))
      return false;
    ++Index;
    // For "12px/1.5 serif" the size is item 0, the slash item 1 and the line height item 2, so the
    // family list starts at item 3. A slash with nothing after it rejects the value.
    if (Index < Items.size() && KindOf(Items[Index]) == '/') {
      if (Index + 1 >= Items.size() ||
          !ParseLengthItem(Items[Index + 1], LineHeight, lfDimension | lfPercentage | lfNumber,
                           "normal"))
        return false;
      Index += 2;
    }
    // Index may equal Items.size(), which passes an empty list to the family reader. A larger
    // index must not reach subspan, whose behaviour would then be undefined.
    if (Index > Items.size() || !ParseFontFamilyItems(Items.subspan(Index), Family)) return false;
  }
  // All checks are done by now, so a rejected font shorthand stores none of its six longhands.
  AddInteger(Style, msid_font_style, FontStyle, Important);
  AddInteger(Style, msid_font_variant, Variant, Important);
  AddLength(Style, msid_font_weight, Weight, Important);
  AddLength(Style, msid_font_size, Size, Important);
  AddLength(Style, msid_line_height, LineHeight, Important);
  AddString(Style, msid_font_family, Family, Important);
  // A very long list leaves no lasting room behind.
  if (Family.capacity() > 4096) std::string().swap(Family);
  return true;
}

}  // namespace

bool ParseFont(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  return ParseFontItems(Style, Tokens, Important);
}

// Unlike ParseBackgroundValues, this passes on the result of the reading, so false here means that
// the value is no font.
bool ParseFontValues(TMarroStyle& Style, std::span<const TMarroSimpleValue> Values,
                     bool Important) {
  return ParseFontItems(Style, Values, Important);
}

// ---------------------------------------------------------------------------
// Text decoration and emphasis

void ParseTextDecoration(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  ParseTextDecorationItems(Style, Tokens, Important);
}

void ParseTextDecorationLine(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  // The lines are collected as bits, so their order does not matter and a repeated word changes
  // nothing. An empty value stores 0.
  int32_t Lines = 0;
  for (const TMarroCssToken* Token : Tokens) Lines |= TextDecorationLineBit(Token);
  AddInteger(Style, msid_text_decoration_line, Lines, Important);
}

void ParseTextEmphasis(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  std::string Words;
  bool HaveWord = false;
  for (const TMarroCssToken* Token : Tokens) {
    TMarroWebColor Color;
    // The colour is tried first, so a token that reads as a colour never becomes part of the style
    // text. Colours are stored as they are met, while the words wait until the end.
    if (ParseColorOrAuto(Token, Color)) {
      AddColor(Style, msid_text_emphasis_color, Color, Important);
      continue;
    }
    const std::string Word = OwnText(*Token);
    // The flag is used instead of testing Words for text, because an empty string token adds no
    // text and yet counts as a word.
    if (HaveWord) Words.push_back(' ');
    HaveWord = true;
    if (Word.find_first_of(" \"") == std::string::npos) {
      Words += Word;
      continue;
    }
    // A word with a space or a quote is put in quotes and its own quotes are doubled, so that it
    // can be told apart from its neighbours. The word a "b becomes "a ""b".
    Words.push_back('"');
    for (char C : Word) {
      if (C == '"') Words.push_back('"');
      Words.push_back(C);
    }
    Words.push_back('"');
  }
  // A value made up of colours alone stores no emphasis style.
  if (HaveWord) AddString(Style, msid_text_emphasis_style, std::move(Words), Important);
}

// ---------------------------------------------------------------------------
// Flex and grid

bool ParseFlex(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  const size_t Count = Tokens.size();
  if (Count < 1 || Count > 3) return false;
  // These defaults hold for the parts that are left out: "2" alone becomes 2 1 0%, and "10px"
  // alone becomes 1 1 10px.
  float Grow = 1, Shrink = 1;
  TMarroCssLength Basis = MakeLength(0, cssUnitsPercentage);
  const auto ParseBasis = [&](const TMarroCssToken* Token) {
    return ParseLengthToken(Token, Basis, kLengthsNonNegative, kFlexBasisKeywords);
  };
  const TMarroCssToken* A = Tokens[0];
  const TMarroCssToken* B = Count >= 2 ? Tokens[1] : nullptr;
  const TMarroCssToken* C = Count == 3 ? Tokens[2] : nullptr;

  if (Count == 1) {
    const TMarroLowerWord LowerWord = IdentWord(A);
    // The words that set all three parts are looked for only when the value is a single token.
    // Among several tokens, auto can only be a basis.
    if (FlexKeyword(LowerWord.View(), Grow, Shrink, Basis)) {
      // all three set
    } else if (IsNonNegativeNumber(A)) {
      Grow = A->Number;
    } else if (!ParseBasis(A)) {
      return false;
    }
  } else if (IsNonNegativeNumber(A)) {
    Grow = A->Number;
    if (Count == 2) {
      // With two tokens, a number in second place is the shrink factor and anything else must be a
      // basis: "2 3" gives 2 3 0%, and "2 30px" gives 2 1 30px.
      if (IsNonNegativeNumber(B)) {
        Shrink = B->Number;
      } else if (!ParseBasis(B)) {
        return false;
      }
    } else {
      // With three tokens that start with a number, the order is fixed as grow, shrink, basis.
      if (!IsNonNegativeNumber(B)) return false;
      Shrink = B->Number;
      // A bare 0 in third place is taken as a basis of 0px. Any other token there has to pass
      // ParseBasis.
      if (IsNonNegativeNumber(C) && C->Number == 0) {
        Basis = MakeLength(0, cssUnitsPx);
      } else if (!ParseBasis(C)) {
        return false;
      }
    }
  } else {
    // Here the basis comes first and the grow factor must follow, as in "10px 2" or "10px 2 3".
    // There are at least two tokens in this branch, so B is set. Without a third, Shrink stays 1.
    if (!ParseBasis(A) || !IsNonNegativeNumber(B)) return false;
    Grow = B->Number;
    if (Count == 3) {
      if (!IsNonNegativeNumber(C)) return false;
      Shrink = C->Number;
    }
  }
  AddNumber(Style, msid_flex_grow, Grow, Important);
  AddNumber(Style, msid_flex_shrink, Shrink, Important);
  AddLength(Style, msid_flex_basis, Basis, Important);
  return true;
}

bool ParseFlexFlow(TMarroStyle& Style, TMarroCssTokenSpan Tokens, bool Important) {
  // Index 0 is the first word of each keyword list and is stored for a part that is not given. The
  // two parts may come in either order, each at most once.
  int32_t Direction = 0, Wrap = 0;
  bool HaveDirection = false, HaveWrap = false;
  for (const TMarroCssToken* Token : Tokens) {
    if (!HaveDirection && ParseKeywordToken(Token, Direction, kFlexDirectionKeywords)) {
      HaveDirection = true;
    } else if (!HaveWrap && ParseKeywordToken(Token, Wrap, kFlexWrapKeywords)) {
      HaveWrap = true;
    } else {
      return false;
    }
  }
  AddInteger(Style, msid_flex_direction, Direction, Important);
  AddInteger(Style, msid_flex_wrap, Wrap, Important);
  return true;
}

bool ParseGridLinePair(TMarroStyle& Style, int32_t Id, TMarroCssTokenSpan Tokens, bool Important) {
  int32_t StartId, EndId;
  if (Id == msid_grid_column) {
    StartId = msid_grid_column_start, EndId = msid_grid_column_end;
  } else if (Id == msid_grid_row) {
    StartId = msid_grid_row_start, EndId = msid_grid_row_end;
  } else {
    return false;
  }
  static const std::string kNoBaseUrl;
  const ptrdiff_t Slash = FindDelim(Tokens, '/');
  if (Slash >= 0) {
    const TMarroCssTokenSpan Start = Tokens.first(static_cast<size_t>(Slash));
    const TMarroCssTokenSpan End = Tokens.subspan(static_cast<size_t>(Slash) + 1);
    // For "2 /" the second half is empty and the pair is refused. This is tested before the first
    // store, so the start is not set without its end.
    if (Start.empty() || End.empty()) return false;
    // Each half is read, and may be rejected, on its own.
    Style.AddPropertyTokens(StartId, Start, kNoBaseUrl, Important);
    Style.AddPropertyTokens(EndId, End, kNoBaseUrl, Important);
    // True means that the pair was split, not that both halves were accepted.
    return true;
  }
  Style.AddPropertyTokens(StartId, Tokens, kNoBaseUrl, Important);
  // Without a slash the end gets its first keyword, so the shorthand sets both longhands and not
  // just the start.
  AddLength(Style, EndId, KeywordLength(0), Important);
  return true;
}

}  // namespace marro
