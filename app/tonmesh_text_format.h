#pragma once
// Catalogue texts used as formats. A catalogue is a file from storage or a
// pack, so its texts are untrusted: a text is formatted only when its
// conversions match the arguments the caller passes, in number and in type
// (%d, %i, %u, %x, %X and %c take numbers, %s takes a text; flags '-', '+',
// ' ', '#', '0', a width and a precision in digits are allowed). Any other
// text (a '*' width, %n, %f, a conversion too many or too few) is shown as it
// stands, unformatted. Numbers are written without regard to the locale.

#include <cstdint>
#include <initializer_list>
#include <string>

struct TonmeshFormatArg {
  TonmeshFormatArg(int32_t n) : number(n) {}  // NOLINT: an argument list reads as printf's
  TonmeshFormatArg(int64_t n) : number(n) {}  // NOLINT
  TonmeshFormatArg(const char* t) : isText(true), text(t ? t : "") {}  // NOLINT
  TonmeshFormatArg(const std::string& t) : isText(true), text(t.c_str()) {}  // NOLINT

  bool isText = false;
  int64_t number = 0;
  const char* text = "";
};

// The format with its conversions filled from args, or the format itself
// when they do not match. A null format gives "".
std::string TonmeshText_FormatChecked(const char* format, std::initializer_list<TonmeshFormatArg> args);
// Whether the conversions of format match args (their kinds only).
bool TonmeshText_FormatMatches(const char* format, std::initializer_list<TonmeshFormatArg> args);
