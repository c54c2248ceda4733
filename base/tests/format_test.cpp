#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using base::EConvertError;
using base::Format;
using base::FormatFloat;
using base::TFormatArg;
using base::TFormatSettings;

const TFormatSettings kPoint{".", ","};
const TFormatSettings kComma{",", "."};

std::string F(std::string_view fmt, std::initializer_list<TFormatArg> args,
              const TFormatSettings& settings = kPoint) {
  return Format(fmt, base::TFormatArgs(args.begin(), args.size()), settings);
}

TEST(Format, IntegersAndHexadecimal) {
  struct Case {
    const char* fmt;
    std::vector<TFormatArg> args;
    const char* expected;
  };
  const Case cases[] = {
      {"%d files", {3}, "3 files"},
      {"%d", {-42}, "-42"},
      {"%5d|%-5d|", {42, 42}, "   42|42   |"},
      {"%.4d", {-7}, "-0007"},
      {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"%u", {uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%8x", {0xC0000043u}, "C0000043"},
      {"%8x", {0x1Au}, "      1A"},
      {"%.8x", {0x1Au}, "0000001A"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%X", {48879}, "BEEF"},
      {"100%%", {}, "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.fmt, c.args, kPoint), c.expected) << c.fmt;
}

TEST(Format, IndexSpecifiersMoveTheArgumentPointer) {
  EXPECT_EQ(F("%1:s %0:s", {"a", "b"}), "b a");
  // After an explicit index the next plain specifier takes the argument after it.
  EXPECT_EQ(F("%1:s %s %0:s %s", {"a", "b", "c"}), "b c a b");
  EXPECT_EQ(F("Image file created in '%0:s'. Choose %1:s > %2:s.", {"/tmp", "Disk", "Add"}),
            "Image file created in '/tmp'. Choose Disk > Add.");
  // "*" takes width and precision from the arguments, in order.
  EXPECT_EQ(F("[%*d]", {4, 7}), "[   7]");
  EXPECT_EQ(F("[%-*.*f]", {7, 1, 2.25}), "[2.2    ]");
}

TEST(Format, StringsCountCharactersNotBytes) {
  EXPECT_EQ(F("[%6s]", {"äöü"}), "[   äöü]");
  EXPECT_EQ(F("[%-4s]", {"é"}), "[é   ]");
  EXPECT_EQ(F("%.2s", {"日本語"}), "日本");
  EXPECT_EQ(F("%s%s", {'x', std::string("yz")}), "xyz");
  EXPECT_EQ(F("%s", {static_cast<const char*>(nullptr)}), "");
}

TEST(Format, FloatingPointUsesTheGivenSeparators) {
  struct Case {
    const char* fmt;
    double value;
    const char* point;
    const char* comma;
  };
  const Case cases[] = {
      {"%.1f GB", 1.25, "1.2 GB", "1,2 GB"},  // ties round to even
      {"%.1f", 1.35, "1.4", "1,4"},           // 1.35 is a little above 1.35 in binary
      {"%f", 3.0, "3.00", "3,00"},
      {"%.0f", 2.5, "2", "2"},
      {"%.1f", -0.04, "0.0", "0,0"},
      {"%n", 1234567.891, "1,234,567.89", "1.234.567,89"},
      {"%.0n", 999.0, "999", "999"},
      {"%e", 1.5, "1.50000000000000E+000", "1,50000000000000E+000"},
      {"%.3e", -12345.678, "-1.23E+004", "-1,23E+004"},
      {"%g", 0.1, "0.1", "0,1"},
      {"%g", 1e20, "1E20", "1E20"},
      {"%g", 123456.0, "123456", "123456"},
      {"%g", 0.00001, "0.00001", "0,00001"},
      {"%g", 0.000001, "1E-6", "1E-6"},
      {"%.3g", 1234.5, "1.23E3", "1,23E3"},
      {"%8.2f", 3.14159, "    3.14", "    3,14"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(F(c.fmt, {c.value}, kPoint), c.point) << c.fmt << " " << c.value;
    EXPECT_EQ(F(c.fmt, {c.value}, kComma), c.comma) << c.fmt << " " << c.value;
  }
  EXPECT_EQ(F("%f", {std::nan("")}), "NAN");
  EXPECT_EQ(F("%f", {-std::numeric_limits<double>::infinity()}), "-INF");
}

TEST(Format, PointersAreSixteenHexDigits) {
  EXPECT_EQ(F("%p", {reinterpret_cast<const void*>(uintptr_t{0xABC})}), "0000000000000ABC");
}

TEST(Format, MalformedOrMismatchedSpecifiersThrow) {
  const char* bad[] = {"%d", "%s %s", "%", "%5", "%q", "%f", "%d", "%s", "%m"};
  std::vector<std::vector<TFormatArg>> args = {{}, {"a"}, {}, {1}, {1}, {1}, {"x"}, {1.5}, {1.5}};
  for (size_t i = 0; i < std::size(bad); ++i)
    EXPECT_THROW(Format(bad[i], args[i], kPoint), EConvertError) << bad[i];
  EXPECT_THROW(F("%9:s", {"a"}), EConvertError);
  try {
    F("%d", {"x"});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
  }
}

TEST(FormatFloat, Pictures) {
  struct Case {
    const char* picture;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {"0.# ", 1.5, "1.5 "},
      {"0.# ", 512, "512 "},
      {"0.# ", 0, "0 "},
      {"0.# ", 0.5, "0.5 "},
      {"0.# ", 1023.96, "1024 "},
      {"0.#", 1.25, "1.2"},
      {"0.#", 1.75, "1.8"},
      {"0.#", -1.5, "-1.5"},
      {"0.#", -0.01, "0"},
      {"0.00", 1.5, "1.50"},
      {"#.##", 0.5, ".5"},
      {"#", 0, ""},
      {"000", 7, "007"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999, "999"},
      {"#,##0", 1000, "1,000"},
      {"0.0;(0.0)", -2.25, "(2.2)"},
      {"0.0;(0.0);\"zero\"", 0.01, "zero"},
      {"\"$\"0.00", -1, "-$1.00"},
      {"0 'MB'", 64, "64 MB"},
      {"", 0.1, "0.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.picture, c.value, kPoint), c.expected) << c.picture << " " << c.value;
  EXPECT_EQ(FormatFloat("#,##0.0", 1234.5, kComma), "1.234,5");
  EXPECT_EQ(FormatFloat("0.#", std::nan(""), kPoint), "NAN");
}

TEST(FormatSettings, LocaleSeparators) {
  base::TFormatSettings c = base::LocaleFormatSettings("C");
  EXPECT_EQ(c.DecimalSeparator, ".");
  EXPECT_EQ(c.ThousandSeparator, ",");
  // An unknown locale keeps the defaults rather than failing.
  base::TFormatSettings unknown = base::LocaleFormatSettings("xx_NOPE.UTF-8");
  EXPECT_EQ(unknown.DecimalSeparator, ".");
}

}  // namespace
