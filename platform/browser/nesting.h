// Inside the browser facility: how deep a page's elements can nest once the HTML parser has
// built them, told from the markup in one pass before the page is parsed. The parser's work per
// tag grows with the depth of the elements open at that point, so the page host parses only a
// page whose bound is small, and its parse stays within a bound linear in the page's size.
#pragma once

#include <string_view>

namespace lumetra::browser {

// An upper bound of the elements the parser keeps open at once (up to a small factor: the
// table parts it makes without tags, the formatting elements it opens again). It is never lower
// than the real depth by more than that factor, whatever the markup; it may be higher for
// markup that leaves elements open in odd places. The pass stops once the bound is past limit
// (then the answer is above limit), so its work grows with the page's size only.
int NestingBound(std::string_view html, int limit);

}  // namespace lumetra::browser
