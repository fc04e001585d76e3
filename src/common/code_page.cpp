#include "common/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace Common {
namespace {

bool IsUtf8(uint32_t code_page) {
  return code_page == CodePage::kAnsi || code_page == CodePage::kOem || code_page == CodePage::kThreadAnsi ||
         code_page == CodePage::kUtf8;
}

// The iconv name of a code page number.
std::string IconvName(uint32_t code_page) {
  switch (code_page) {
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932:
    case 51932: return "EUC-JP";
    case 50220: return "ISO-2022-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 10000: return "MACINTOSH";
    default: break;
  }
  if (code_page >= 28591 && code_page <= 28606) return "ISO-8859-" + std::to_string(code_page - 28590);
  return "CP" + std::to_string(code_page);
}

class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of [in, in + size) into `out`. An undecodable input unit of `skip` bytes is
  // replaced by `replacement`. False when the conversion cannot go on.
  bool Run(const char* in, size_t size, std::string& out, size_t skip, const std::string& replacement) {
    char buffer[1024];
    char* src = const_cast<char*>(in);
    size_t left = size;
    while (left > 0) {
      char* dst = buffer;
      size_t room = sizeof buffer;
      const size_t rc = iconv(cd_, &src, &left, &dst, &room);
      const int err = errno;
      out.append(buffer, dst);
      if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
      if (err != EILSEQ && err != EINVAL) return false;
      const size_t n = skip < left ? skip : left;
      src += n;
      left -= n;
      out += replacement;
    }
    // End in the initial shift state.
    char* dst = buffer;
    size_t room = sizeof buffer;
    if (iconv(cd_, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out.append(buffer, dst);
    return true;
  }

 private:
  iconv_t cd_;
};

// UTF-8 as Windows decodes it: every byte counts, embedded zeros included.
void DecodeUtf8(WString& out, const char* text, size_t length) {
  out.clear();
  WString piece;
  size_t at = 0;
  while (at < length) {
    const void* zero = std::memchr(text + at, 0, length - at);
    const size_t end = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
    Utf8ToUtf16(piece, text + at, end - at);
    out += piece;
    if (end < length) out.push_back(0);
    at = end + 1;
  }
}

}  // namespace

bool MultiByteToWide(uint32_t code_page, WString& out, const char* text, size_t length) {
  out.clear();
  if (length == 0) return true;
  if (IsUtf8(code_page)) {
    DecodeUtf8(out, text, length);
    return true;
  }
  Converter converter("UTF-16LE", IconvName(code_page));
  if (!converter.ok()) return false;
  std::string bytes;
  const char kReplacement[] = {'\xFD', '\xFF'};  // U+FFFD, little-endian
  if (!converter.Run(text, length, bytes, 1, std::string(kReplacement, 2))) return false;
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<WChar>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return !out.empty();
}

bool WideToMultiByte(uint32_t code_page, std::string& out, const WChar* text, size_t count) {
  out.clear();
  size_t n = 0;
  while (n < count && text[n] != 0) ++n;
  if (n == 0) return true;
  if (IsUtf8(code_page)) return Utf16ToUtf8(out, text, n);
  Converter converter(IconvName(code_page), "UTF-16LE");
  if (!converter.ok()) return false;
  std::string units(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    units[2 * i] = static_cast<char>(text[i] & 0xFF);
    units[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  if (!converter.Run(units.data(), units.size(), out, 2, "?") || out.empty()) {
    out.clear();
    return false;
  }
  return true;
}

bool WideToOem(std::string& out, const WChar* text, size_t count) {
  return WideToMultiByte(CodePage::kOem, out, text, count);
}

}  // namespace Common
