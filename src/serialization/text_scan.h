// Scanners of the XML reader: the length of a run of bytes that need no look one by one, sixteen
// bytes at a time where SSE2 is there, else one at a time.
#ifndef VELRUN_SERIALIZATION_TEXT_SCAN_H_
#define VELRUN_SERIALIZATION_TEXT_SCAN_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Serialization {

// The bytes of `data` before the first one that is not plain ASCII: a control, a blank, a byte
// from 0x80, '<' or '&'.
inline size_t PlainRunLength(const uint8_t* data, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' '), less = _mm_set1_epi8('<'), ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Signed: bytes from 0x80 count as negative, so not greater than a blank.
    const int plain = _mm_movemask_epi8(_mm_cmpgt_epi8(x, blank)) &
                      ~_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, less), _mm_cmpeq_epi8(x, ampersand)));
    if (plain != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~plain));
  }
#endif
  for (; i < size; ++i) {
    const uint8_t c = data[i];
    if (c <= ' ' || c >= 0x80 || c == '<' || c == '&') break;
  }
  return i;
}

// The bytes of `data` before the first one below `limit` or equal to `a`, `b` or `c`.
inline size_t RunLength(const uint8_t* data, size_t size, uint8_t limit, uint8_t a, uint8_t b, uint8_t c) {
  size_t i = 0;
#if defined(__SSE2__)
  if (limit > 0) {
    const __m128i last = _mm_set1_epi8(static_cast<char>(limit - 1));
    const __m128i xa = _mm_set1_epi8(static_cast<char>(a)), xb = _mm_set1_epi8(static_cast<char>(b)),
                  xc = _mm_set1_epi8(static_cast<char>(c));
    for (; i + 16 <= size; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      // Unsigned x < limit exactly when min(x, limit - 1) == x.
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, last), x), _mm_cmpeq_epi8(x, xa)),
                       _mm_or_si128(_mm_cmpeq_epi8(x, xb), _mm_cmpeq_epi8(x, xc)));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; i < size; ++i) {
    const uint8_t x = data[i];
    if (x < limit || x == a || x == b || x == c) break;
  }
  return i;
}

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_TEXT_SCAN_H_
