// Letter case of wide text (CharLowerBuffW) through the layer's one Unicode case fold
// (core/text.h): the same folding for every caller, whatever the locale.
#include <win/base.h>

#include "platform/core/text.h"

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i)
    text[i] = static_cast<wchar_t>(lumetra::platform::FoldCase(static_cast<char32_t>(text[i])));
  return length;
}
