/*
 * Gives a host the answers it inherits for the optional operations: drawing hooks do nothing,
 * animation requests yield null and clicks keep bubbling. Two defaults forward instead, so a
 * host's own BeginOpacity or GetImageSize also serves the bounded and ratio variants.
 * SplitTextDefault cuts text into words and blanks in one forward pass, while FindCharIndexAtX
 * turns an x offset into a byte length by measuring growing prefixes with the host's TextWidth.
 */
#include "marro/dom/container.h"

#include <cmath>

#include "marro/base/utf8.h"

namespace marro {

void TMarroContainer::DeleteFontFace(TMarroFontFaceEntry&) {}

bool TMarroContainer::GetImageSizeAndRatio(const std::string& Url, const std::string& BaseUrl,
                                           TMarroSizeF& Size, bool& HasRatio, float& Ratio) {
  HasRatio = false;
  Ratio = 0;
  GetImageSize(Url, BaseUrl, Size);
  // Reports the ratio only: false here even when Size was filled in.
  return HasRatio;
}

TMarroAnimatedImage* TMarroContainer::GetAnimatedImage(const std::string&, const std::string&) {
  return nullptr;
}

TMarroAnimationCursorBase* TMarroContainer::StartAnimation(TMarroElement*, TMarroAnimatedImage*) {
  return nullptr;
}

void TMarroContainer::StopAnimation(TMarroAnimationCursorBase*) {}

TMarroAnimationCursorBase* TMarroContainer::StartTimedAnimation(TMarroElement*, double, double) {
  return nullptr;
}

bool TMarroContainer::GetSvgAnimation(const std::string&, const std::string&, double& BeginSeconds,
                                      double& EndSeconds) {
  BeginSeconds = 0;
  EndSeconds = 0;
  return false;
}

bool TMarroContainer::OnElementClick(TMarroElement*) {
  return false;
}

void TMarroContainer::SplitText(std::string_view Text, const TMarroSplitTextCallback& Callback) {
  SplitTextDefault(Text, Callback);
}

void TMarroContainer::BeginOpacity(float) {}

void TMarroContainer::BeginBoundedOpacity(float Opacity, const TMarroPosition&) {
  BeginOpacity(Opacity);
}

void TMarroContainer::EndOpacity() {}

void TMarroContainer::FillRect(TMarroPaintHandle, const TMarroPosition&, const TMarroWebColor&) {}

void TMarroContainer::DrawLine(TMarroPaintHandle, float, float, float, float, const TMarroWebColor&,
                               float, uint8_t) {}

namespace {

bool IsBlank(uint32_t C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

}  // namespace

void SplitTextDefault(std::string_view Text, const TMarroSplitTextCallback& Callback) {
  size_t PieceStart = 0;  // the piece is Text[PieceStart, Pos) while it is a word
  bool InWord = false;
  int PreviousClass = 0;
  uint32_t Previous = 0;
  size_t Pos = 0;
  // Clears InWord, so calling it with no word open does nothing; the blank branch and the end of
  // the text rely on that.
  const auto DeliverWord = [&](size_t End) {
    if (InWord && End > PieceStart) Callback(Text.substr(PieceStart, End - PieceStart), false);
    InWord = false;
  };
  while (Pos < Text.size()) {
    const size_t Start = Pos;
    const uint32_t C = DecodeUtf8Char(Text, Pos);
    if (!IsBlank(C)) {
      const int Class = EastAsianBreakClass(C);
      // With "a" and then a three-byte class 1 character, the class change delivers bytes [0, 1)
      // here, and the character itself goes out below as [1, 4).
      if (InWord && (Class != PreviousClass || (Class == 2 && !HangulPairNoBreak(Previous, C))))
        DeliverWord(Start);
      if (!InWord) {
        InWord = true;
        PieceStart = Start;
      }
      PreviousClass = Class;
      Previous = C;
      // Closing at once keeps two neighbours of class 1 apart, which the class comparison alone
      // would join.
      if (Class == 1) DeliverWord(Pos);
      continue;
    }
    DeliverWord(Start);
    // Spaces and tabs run together; LF, CR and FF always stand alone.
    if (C == ' ' || C == '\t') {
      while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t')) ++Pos;
    }
    Callback(Text.substr(Start, Pos - Start), true);
  }
  DeliverWord(Text.size());
}

int32_t FindCharIndexAtX(TMarroContainer& Container, std::string_view Text, uint64_t Font,
                         float X) {
  // The empty prefix is the first candidate, at distance |X|.
  float Best = std::fabs(X);
  int32_t Result = 0;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    DecodeUtf8Char(Text, Pos);
    const float D = std::fabs(X - Container.TextWidth(Text.substr(0, Pos), Font));
    // With prefix widths 10 and 20 and X = 15, both distances are 5, and the strict comparison
    // keeps the first.
    if (D < Best) {
      Best = D;
      Result = static_cast<int32_t>(Pos);
    }
  }
  return Result;
}

}  // namespace marro
