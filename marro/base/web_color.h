// The colour value of the rendering library: straight (not premultiplied)
// 8-bit RGBA, plus a flag for the CSS keyword currentcolor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marro {

struct TMarroWebColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Alpha = 0;  // 255 opaque, 0 fully transparent
  // Stands for currentcolor; the style code replaces it with the element's
  // colour where it is used. Such a value carries opaque black.
  bool IsCurrentColor = false;

  static TMarroWebColor Create(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha) {
    return {Red, Green, Blue, Alpha, false};
  }
  static TMarroWebColor CreateCurrentColor() { return {0, 0, 0, 255, true}; }
  static TMarroWebColor CurrentColor() { return CreateCurrentColor(); }
  static TMarroWebColor Transparent() { return {0, 0, 0, 0, false}; }
  static TMarroWebColor Black() { return {0, 0, 0, 255, false}; }
  static TMarroWebColor White() { return {255, 255, 255, 255, false}; }
  static TMarroWebColor WithAlpha(const TMarroWebColor& Color, uint8_t Alpha) {
    return {Color.Red, Color.Green, Color.Blue, Alpha, false};
  }

  // Compares the four channels only: the current-colour value equals black.
  static bool Equal(const TMarroWebColor& A, const TMarroWebColor& B) {
    return A.Red == B.Red && A.Green == B.Green && A.Blue == B.Blue && A.Alpha == B.Alpha;
  }
  static bool NotEqual(const TMarroWebColor& A, const TMarroWebColor& B) { return !Equal(A, B); }
  friend bool operator==(const TMarroWebColor& A, const TMarroWebColor& B) { return Equal(A, B); }

  // Upper-case "RRGGBBAA"; "RRGGBB" when alpha is 0.
  static std::string ToHex(const TMarroWebColor& Color);

  // Trims the CSS whitespace, then accepts "currentcolor" (any ASCII case), a
  // hexadecimal notation or a colour name. An empty text fails and leaves
  // Color unchanged; an unknown name fails with Color all zero.
  static bool Parse(std::string_view Text, TMarroWebColor& Color);
  // [#]RGB, [#]RGBA, [#]RRGGBB or [#]RRGGBBAA; on failure Color is unchanged.
  static bool ParseHex(std::string_view Text, TMarroWebColor& Color);
  // A CSS named colour or "transparent", ASCII case-insensitive, untrimmed.
  // An unknown name fails and sets Color to (0, 0, 0, 0).
  static bool ParseNamed(std::string_view Name, TMarroWebColor& Color);

  // Each channel moves from From toward To by T (clamped to [0, 1]), rounded
  // half to even; the current-colour flag is cleared.
  static TMarroWebColor Interpolate(const TMarroWebColor& From, const TMarroWebColor& To, float T);
};

// The CSS Color algorithm: Hue in degrees, Saturation and Lightness in
// percent; the results are in [0, 1].
void HslToRgb(float Hue, float Saturation, float Lightness, float& R, float& G, float& B);

}  // namespace marro
