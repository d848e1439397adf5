#include "app/tonmesh_text_format.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One conversion of a format: where it lies and what it takes.
struct Conversion {
  size_t begin = 0;  // at the '%'
  size_t end = 0;    // past the conversion letter
  char letter = 0;
  std::string flags;  // flags, width and precision as written
};

// The conversions of a format; false when one is not of the kinds allowed.
bool Scan(const char* f, std::vector<Conversion>* out) {
  const size_t n = std::strlen(f);
  size_t i = 0;
  while (i < n) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 < n && f[i + 1] == '%') {
      i += 2;
      continue;
    }
    Conversion c;
    c.begin = i++;
    while (i < n && std::strchr("-+ #0", f[i])) c.flags += f[i++];
    size_t digits = 0;
    while (i < n && f[i] >= '0' && f[i] <= '9' && digits < 3) {
      c.flags += f[i++];
      ++digits;
    }
    if (i < n && f[i] == '.') {
      c.flags += f[i++];
      digits = 0;
      while (i < n && f[i] >= '0' && f[i] <= '9' && digits < 3) {
        c.flags += f[i++];
        ++digits;
      }
    }
    // A long or short length modifier changes nothing for our arguments.
    while (i < n && (f[i] == 'l' || f[i] == 'h')) ++i;
    if (i >= n || !std::strchr("diuxXcs", f[i])) return false;
    c.letter = f[i++];
    c.end = i;
    out->push_back(c);
  }
  return true;
}

bool Matches(const std::vector<Conversion>& cs, std::initializer_list<TonmeshFormatArg> args) {
  if (cs.size() != args.size()) return false;
  size_t k = 0;
  for (const TonmeshFormatArg& a : args) {
    if ((cs[k].letter == 's') != a.isText) return false;
    ++k;
  }
  return true;
}

}  // namespace

bool TonmeshText_FormatMatches(const char* format, std::initializer_list<TonmeshFormatArg> args) {
  std::vector<Conversion> cs;
  return format && Scan(format, &cs) && Matches(cs, args);
}

std::string TonmeshText_FormatChecked(const char* format,
                                      std::initializer_list<TonmeshFormatArg> args) {
  if (!format) return std::string();
  std::vector<Conversion> cs;
  if (!Scan(format, &cs) || !Matches(cs, args)) return format;
  std::string out;
  size_t at = 0;
  size_t k = 0;
  const TonmeshFormatArg* a = args.begin();
  auto literal = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      out += format[i];
      if (format[i] == '%' && i + 1 < to && format[i + 1] == '%') ++i;
    }
  };
  for (const Conversion& c : cs) {
    literal(at, c.begin);
    const TonmeshFormatArg& arg = a[k++];
    char piece[1100];
    std::string conv = "%" + c.flags;
    if (c.letter == 's') {
      conv += 's';
      // A text longer than the piece is cut by snprintf; widths are at most
      // three digits, so 1,100 bytes hold any padding.
      if (std::strlen(arg.text) >= 1000 && c.flags.empty()) {
        out += arg.text;
      } else {
        std::snprintf(piece, sizeof piece, conv.c_str(), arg.text);
        out += piece;
      }
    } else if (c.letter == 'c') {
      conv += 'c';
      std::snprintf(piece, sizeof piece, conv.c_str(), static_cast<int>(static_cast<unsigned char>(arg.number)));
      out += piece;
    } else if (c.letter == 'd' || c.letter == 'i') {
      conv += "lld";
      std::snprintf(piece, sizeof piece, conv.c_str(), static_cast<long long>(arg.number));
      out += piece;
    } else {
      conv += "ll";
      conv += c.letter;
      std::snprintf(piece, sizeof piece, conv.c_str(), static_cast<unsigned long long>(arg.number));
      out += piece;
    }
    at = c.end;
  }
  literal(at, std::strlen(format));
  return out;
}
