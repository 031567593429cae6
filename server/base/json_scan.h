#pragma once
// Byte-level helpers shared by the JSON reader and writer. Workshop documents
// carry photos as multi-megabyte data URLs, so both sides skip over long runs
// of ordinary string bytes sixteen at a time instead of one by one.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::json_detail {

using Byte = unsigned char;

// A byte that ends a run of string content that can be copied as it is: the
// quotation mark, the backslash, a control character, or the start of a
// non-ASCII sequence (which still has to be checked for well-formed UTF-8).
inline bool ends_plain_run(Byte b) { return b == '"' || b == '\\' || b < 0x20 || b >= 0x80; }

// The first byte in [p, end) for which ends_plain_run holds, or end.
inline const Byte* find_run_end(const Byte* p, const Byte* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // A signed compare against 0x20 is true for 0x00-0x1F and, because bytes
  // from 0x80 up are negative as signed values, for every non-ASCII byte too.
  const __m128i space = _mm_set1_epi8(0x20);
  auto special = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
  };
  while (end - p >= 64) {
    __m128i a = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    __m128i b = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    __m128i c = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    __m128i d = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
      std::uint64_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(b))) << 16) |
                           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(c))) << 32) |
                           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(d))) << 48);
      return p + __builtin_ctzll(bits);
    }
    p += 64;
  }
  while (end - p >= 16) {
    int bits = _mm_movemask_epi8(special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && !ends_plain_run(*p)) ++p;
  return p;
}

// One UTF-8 sequence starting at a byte >= 0x80. `length` is the sequence
// length when it is well formed; otherwise it is the length of its maximal
// ill-formed prefix (at least 1), the unit that one U+FFFD stands for.
struct Utf8Step {
  std::size_t length;
  bool valid;
};

inline Utf8Step utf8_step(const Byte* p, const Byte* end) {
  const Byte lead = p[0];
  std::size_t continuation = 0;
  Byte low = 0x80;  // range of the second byte; later bytes are 0x80-0xBF
  Byte high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead == 0xE0) {
    continuation = 2;
    low = 0xA0;  // no overlong three-byte forms
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    continuation = 2;
  } else if (lead == 0xED) {
    continuation = 2;
    high = 0x9F;  // no UTF-16 surrogates
  } else if (lead == 0xF0) {
    continuation = 3;
    low = 0x90;  // no overlong four-byte forms
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuation = 3;
  } else if (lead == 0xF4) {
    continuation = 3;
    high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  const std::size_t available = static_cast<std::size_t>(end - p) - 1;
  if (available < 1 || p[1] < low || p[1] > high) return {1, false};
  for (std::size_t i = 2; i <= continuation; ++i) {
    if (i > available || p[i] < 0x80 || p[i] > 0xBF) return {i, false};
  }
  return {continuation + 1, true};
}

// Skips well-formed multi-byte sequences starting at p and returns the first
// byte after them: an ASCII byte, the end, or the start of an ill-formed
// sequence (then the result is p itself when the very first one is bad).
// Chinese text is mostly unbroken runs of three-byte sequences, so they are
// checked here in a tight loop instead of one scanner restart per character.
inline const Byte* skip_valid_multibyte(const Byte* p, const Byte* end) {
  while (p < end && *p >= 0x80) {
    const Byte lead = *p;
    if (lead >= 0xE1 && lead <= 0xEC && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      p += 3;
      continue;
    }
    const Utf8Step step = utf8_step(p, end);
    if (!step.valid) return p;
    p += step.length;
  }
  return p;
}

}  // namespace velk::json_detail
