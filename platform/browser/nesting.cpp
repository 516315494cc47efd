// The bound of nesting.h: one pass over the markup with a model of the HTML parser's tokenizer
// (where text, comments and tags are) and of its stack of open elements, which takes an element
// off only where the parser surely closes one. Markup the model cannot follow leaves entries on
// it, so the bound errs high, never low.
//
// Divisions: names; the model's state; reading the markup [Run]; start tags [Start, CloseFor];
// end tags [End]; text and comments.
//
// The model (what it keeps, and the function behind each change):
//  1. Entries: a tag name, what parses inside the element (HTML, SVG, MathML, or unknown) and
//     the tag's number, so that an entry opened before a tag of unsure effect is known to be so.
//  2. A start tag pushes an entry [Start], except a void element in HTML and a self-closing one
//     in foreign content, which the parser closes at once; a tag that ends foreign content
//     takes the foreign entries off first.
//  3. A start tag that the parser lets close an open element (a paragraph, a list item, a
//     table cell or row, an option) takes that entry off [CloseFor]; only in sure HTML.
//  4. An end tag takes off the topmost entry of its name when nothing above that entry could
//     keep the parser from closing it [End]: a special element or a scope boundary for most
//     tags, the boundaries of its own scope for one that closes by scope.
//  5. Taking an entry off makes the entries above it unknown [Remove]: the parser may have
//     closed them too. A tag after which the parser may have closed elements the model keeps
//     (an end tag it cannot credit, a start tag whose closing it does not follow) makes every
//     context opened before it unsure [Unsure].
//  6. Context is sure HTML or sure foreign only from an entry opened at or after the last
//     unsure tag (HTML also when nothing foreign or unknown is open); else it is unknown, where
//     self-closing tags count, no start tag closes anything and no text is passed over.
//  7. Text the parser surely reads as text (of a script, style, textarea, ..., in sure HTML,
//     outside a select and before any frameset or template, where the parser ignores such
//     tags) and comments are passed over to their ends [Start, Run]; where the model cannot
//     tell whether the parser reads text or tags, it reads on "blind" [Blind]: tags are
//     counted, none closes anything, nothing is passed over.
#include "platform/browser/nesting.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumetra::browser {

namespace {

constexpr size_t npos = std::string_view::npos;

// ---- names ------------------------------------------------------------------------------------

bool In(std::string_view name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// A set of names looked up in constant time, for what is asked of every entry a search passes.
class Names {
public:
  Names(std::initializer_list<const char*> names) : m_names(names.begin(), names.end()) {}
  bool operator()(std::string_view name) const { return m_names.count(name) != 0; }

private:
  std::unordered_set<std::string_view> m_names;
};

const Names IsVoid({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
                    "keygen", "link", "meta", "param", "source", "track", "wbr"});

// Start tags that end foreign content: the parser closes the SVG or MathML and parses them as
// HTML ("font" only with some attributes, so it is left out and handled as unsure).
const Names IsBreakout({"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
                        "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
                        "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
                        "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
                        "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"});

const Names IsFormatting({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt",
                          "u"});

bool IsHeading(std::string_view n) { return In(n, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

// The elements that stop the parser's search for an open element of another name (SVG's and
// MathML's own among them, by name).
const Names IsSpecial({"address",
                       "applet",
                       "area",
                       "article",
                       "aside",
                       "base",
                       "basefont",
                       "bgsound",
                       "blockquote",
                       "body",
                       "br",
                       "button",
                       "caption",
                       "center",
                       "col",
                       "colgroup",
                       "dd",
                       "details",
                       "dir",
                       "div",
                       "dl",
                       "dt",
                       "embed",
                       "fieldset",
                       "figcaption",
                       "figure",
                       "footer",
                       "form",
                       "frame",
                       "frameset",
                       "h1",
                       "h2",
                       "h3",
                       "h4",
                       "h5",
                       "h6",
                       "head",
                       "header",
                       "hgroup",
                       "hr",
                       "html",
                       "iframe",
                       "img",
                       "input",
                       "keygen",
                       "li",
                       "link",
                       "listing",
                       "main",
                       "marquee",
                       "menu",
                       "meta",
                       "nav",
                       "noembed",
                       "noframes",
                       "noscript",
                       "object",
                       "ol",
                       "p",
                       "param",
                       "plaintext",
                       "pre",
                       "script",
                       "section",
                       "select",
                       "source",
                       "style",
                       "summary",
                       "table",
                       "tbody",
                       "td",
                       "template",
                       "textarea",
                       "tfoot",
                       "th",
                       "thead",
                       "title",
                       "tr",
                       "track",
                       "ul",
                       "wbr",
                       "xmp",
                       "mi",
                       "mo",
                       "mn",
                       "ms",
                       "mtext",
                       "annotation-xml",
                       "foreignobject",
                       "desc"});

const Names IsDefaultBoundary({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "mi",
                               "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"});

bool IsTableBoundary(std::string_view n) { return In(n, {"html", "table", "template"}); }

// Start tags in HTML after which the parser may have closed elements by rules the model does
// not follow (the adoption of formatting elements, buttons, selects, tables, frames, ruby).
const Names MayCloseMore({"a",        "nobr",     "button", "select", "table", "caption", "colgroup",
                          "col",      "tbody",    "tfoot",  "thead",  "tr",    "td",      "th",
                          "frameset", "template", "rb",     "rp",     "rt",    "rtc"});

// Elements whose content the parser reads as text (Gumbo parses noscript's as markup).
bool IsTextElement(std::string_view n) {
  return In(n, {"title", "textarea", "style", "xmp", "iframe", "noembed", "noframes", "script", "plaintext"});
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- the model's state --------------------------------------------------------------------------

enum class Kind { kHtml, kSvg, kMath, kUnknown };

bool IsForeign(Kind kind) { return kind == Kind::kSvg || kind == Kind::kMath; }

struct Entry {
  std::string name;
  Kind kind;      // what parses inside, as far as the model knows
  size_t tag;     // the number of the tag that opened it
  bool special;   // IsSpecial(name), asked of it again and again
  bool boundary;  // IsDefaultBoundary(name)
};

// What parses inside an element of that kind and name: HTML below the integration points of
// SVG and MathML (annotation-xml's depends on its encoding: unknown).
Kind Inside(const Entry& entry) {
  if (entry.kind == Kind::kSvg && In(entry.name, {"foreignobject", "desc", "title"})) return Kind::kHtml;
  if (entry.kind == Kind::kMath && In(entry.name, {"mi", "mo", "mn", "ms", "mtext"})) return Kind::kHtml;
  if (entry.kind == Kind::kMath && entry.name == "annotation-xml") return Kind::kUnknown;
  return entry.kind;
}

class Model {
public:
  Model(std::string_view html, int limit) : m_html(html), m_limit(limit) {}

  // ---- reading the markup ----------------------------------------------------------------------
  int Run() {
    size_t at = 0;
    while ((at = m_html.find('<', at)) != npos && m_deepest <= m_limit) {
      ++m_tags;
      bool blind = at < m_blindUntil;
      size_t next = at + 1;
      if (Looking(at, "<!--")) {
        size_t close = CommentEnd(at);
        if (blind)
          Blind(close);  // a comment here, or text: what follows it could be either
        else if (close == npos)
          break;  // the rest is a comment
        else
          next = close;
      } else if (Looking(at, "<!") || Looking(at, "<?") ||
                 (Looking(at, "</") && at + 2 < m_html.size() && !IsAsciiLetter(m_html[at + 2]))) {
        // a doctype or a bogus comment, to the first '>'; CDATA in foreign content, to "]]>"
        size_t close = FindFrom(at, ">");
        if (close != npos) ++close;
        if (Looking(at, "<![CDATA[") && Context() != Kind::kHtml) {
          size_t data = FindFrom(at, "]]>");
          if (data != npos) data += 3;
          if (!blind && IsForeign(Context()))
            close = data;
          else
            blind = true, Blind(close == npos || data == npos ? npos : std::max(close, data));
        }
        if (blind)
          Blind(close);
        else if (close == npos)
          break;
        else
          next = close;
      } else if (bool end = Looking(at, "</");
                 (end ? at + 2 : at + 1) < m_html.size() && IsAsciiLetter(m_html[end ? at + 2 : at + 1])) {
        size_t nameAt = at + (end ? 2 : 1), nameEnd = nameAt;
        while (nameEnd < m_html.size() && !IsSpace(m_html[nameEnd]) && m_html[nameEnd] != '/' && m_html[nameEnd] != '>')
          ++nameEnd;
        std::string name;
        for (size_t i = nameAt; i < nameEnd; ++i) name += Lower(m_html[i]);
        bool selfClosing = false;
        size_t tagEnd = TagEnd(nameEnd, selfClosing);
        if (tagEnd == npos) break;  // a tag the document ends in: the parser drops it
        next = tagEnd;
        if (blind && end) {
          Unsure();  // it may close something, or be text
        } else if (blind) {
          Push(name, Kind::kUnknown);  // it may be text: only counted
          if (IsTextElement(name)) Blind(TextEnd(name, tagEnd));
        } else if (end) {
          End(name);
        } else {
          next = Start(name, selfClosing, tagEnd);
          if (next == npos) break;
        }
      }
      at = next;
    }
    return m_deepest;
  }

private:
  // Past the '>' of a tag whose name ends at at, reading its attributes as the parser does (a
  // quoted value may hold '>' and "/>"); npos when the document ends first.
  size_t TagEnd(size_t at, bool& selfClosing) const {
    const size_t size = m_html.size();
    while (at < size) {
      char c = m_html[at];
      if (IsSpace(c)) {
        ++at;
      } else if (c == '>') {
        return at + 1;
      } else if (c == '/') {
        if (at + 1 < size && m_html[at + 1] == '>') {
          selfClosing = true;
          return at + 2;
        }
        ++at;
      } else {
        // an attribute name (a first '=' belongs to it), then maybe a value
        ++at;
        while (at < size && !IsSpace(m_html[at]) && m_html[at] != '/' && m_html[at] != '>' && m_html[at] != '=') ++at;
        size_t after = at;
        while (after < size && IsSpace(m_html[after])) ++after;
        if (after >= size || m_html[after] != '=') continue;
        at = after + 1;
        while (at < size && IsSpace(m_html[at])) ++at;
        if (at < size && (m_html[at] == '"' || m_html[at] == '\'')) {
          size_t close = m_html.find(m_html[at], at + 1);
          if (close == npos) return npos;
          at = close + 1;
        } else {
          while (at < size && !IsSpace(m_html[at]) && m_html[at] != '>') ++at;
        }
      }
    }
    return npos;
  }

  // What parses at the top now: sure HTML or foreign only from an entry opened after the last
  // unsure tag, HTML also while nothing foreign (or unknown) is open.
  Kind Context() const {
    if (m_stack.empty() || m_notHtml == 0) return Kind::kHtml;
    const Entry& top = m_stack.back();
    return top.tag >= m_unsureAt ? Inside(top) : Kind::kUnknown;
  }

  // After this tag the parser may have closed elements the model keeps.
  void Unsure() { m_unsureAt = m_tags; }

  void Push(const std::string& name, Kind kind) {
    m_stack.push_back({name, kind, m_tags, IsSpecial(name), IsDefaultBoundary(name)});
    ++m_open[name];
    m_notHtml += kind != Kind::kHtml;
    m_deepest = std::max(m_deepest, static_cast<int>(m_stack.size()));
  }

  void Remove(size_t index) {
    if (index == npos) return;
    for (size_t i = index + 1; i < m_stack.size(); ++i) SetKind(m_stack[i], Kind::kUnknown);
    SetKind(m_stack[index], Kind::kHtml);
    auto open = m_open.find(m_stack[index].name);
    if (--open->second == 0) m_open.erase(open);
    m_stack.erase(m_stack.begin() + static_cast<long>(index));
  }

  void SetKind(Entry& entry, Kind kind) {
    m_notHtml += (kind != Kind::kHtml) - (entry.kind != Kind::kHtml);
    entry.kind = kind;
  }

  bool Has(const std::string& name) const { return m_open.count(name) != 0; }

  // The topmost entry the match takes, with no entry above it that blocks; npos when there is
  // none (or a block comes first). names: what the match can take, for a quick no.
  template <class Match, class Blocks>
  size_t Find(std::initializer_list<std::string_view> names, Match match, Blocks blocks) const {
    if (std::none_of(names.begin(), names.end(), [&](std::string_view n) { return m_open.count(std::string(n)); }))
      return npos;
    for (size_t i = m_stack.size(); i > 0; --i) {
      const Entry& entry = m_stack[i - 1];
      if (match(entry.name)) return i - 1;
      if (blocks(entry)) return npos;
    }
    return npos;
  }

  // ---- start tags ------------------------------------------------------------------------------

  // What the parser closes, in sure HTML, before it opens an element of this name.
  void CloseFor(const std::string& name) {
    auto find = [&](std::initializer_list<std::string_view> names, auto blocks) {
      return Find(
          names, [names](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); },
          blocks);
    };
    // an entry of unsure kind blocks every search: the parser may see other elements there
    auto buttonScope = [](const Entry& e) { return e.kind != Kind::kHtml || e.boundary || e.name == "button"; };
    auto tableScope = [](const Entry& e) { return e.kind != Kind::kHtml || IsTableBoundary(e.name); };
    auto listSearch = [](const Entry& e) {
      return e.kind != Kind::kHtml || (e.special && !In(e.name, {"address", "div", "p"}));
    };
    if (In(name,
           {"address",  "article",    "aside",   "blockquote", "center", "details", "dialog", "dir",  "div", "dl",
            "fieldset", "figcaption", "figure",  "footer",     "header", "hgroup",  "main",   "menu", "nav", "ol",
            "p",        "section",    "summary", "ul",         "h1",     "h2",      "h3",     "h4",   "h5",  "h6",
            "pre",      "listing",    "form",    "plaintext",  "table",  "hr",      "xmp",    "li",   "dd",  "dt"}))
      Remove(find({"p"}, buttonScope));
    if (name == "li") Remove(find({"li"}, listSearch));
    if (name == "dd" || name == "dt") Remove(find({"dd", "dt"}, listSearch));
    if (IsHeading(name) && !m_stack.empty() && m_stack.back().kind == Kind::kHtml && IsHeading(m_stack.back().name))
      Remove(m_stack.size() - 1);
    if ((name == "option" || name == "optgroup") && !m_stack.empty() && m_stack.back().name == "option")
      Remove(m_stack.size() - 1);
    if (name == "td" || name == "th") Remove(find({"td", "th"}, tableScope));
    if (name == "tr") Remove(find({"tr"}, tableScope));
    if (name == "tbody" || name == "thead" || name == "tfoot") Remove(find({"tbody", "thead", "tfoot"}, tableScope));
  }

  // Returns where reading goes on (npos: nothing after this counts).
  size_t Start(const std::string& name, bool selfClosing, size_t next) {
    Kind context = Context();
    bool inSelect = Has("select");  // there the parser ignores every start tag but a few
    bool breakout = IsBreakout(name) && context != Kind::kHtml;
    if (name == "frameset" || name == "template") m_modeUnsure = true;
    if (context == Kind::kHtml) {
      if (!inSelect || name == "option" || name == "optgroup") CloseFor(name);
      if (MayCloseMore(name) || inSelect) Unsure();
    } else if (breakout && IsForeign(context)) {
      // the parser closes the foreign elements down to HTML, then opens this one as HTML
      while (!m_stack.empty() && IsForeign(m_stack.back().kind) && Inside(m_stack.back()) != Kind::kHtml)
        Remove(m_stack.size() - 1);
    } else if (context == Kind::kUnknown || name == "font") {
      Unsure();  // in unknown context anything may have closed; a font may end foreign content
    }
    if (IsVoid(name) && (context == Kind::kHtml || breakout)) return next;
    Kind kind = context;
    if (name == "font" && IsForeign(context)) {
      kind = Kind::kUnknown;  // HTML when it has a colour, face or size, else foreign
    } else if (breakout) {
      kind = Kind::kHtml;
    } else if (context == Kind::kHtml && (name == "svg" || name == "math")) {
      // a select, a frameset or a template's column group ignores it: then the tag is nothing
      kind = inSelect || m_modeUnsure ? Kind::kUnknown : name == "svg" ? Kind::kSvg : Kind::kMath;
      if (kind == Kind::kUnknown && selfClosing) return next;
    } else if (context == Kind::kMath && name == "svg" && m_stack.back().name == "annotation-xml") {
      kind = Kind::kSvg;
    } else if (context == Kind::kHtml && !m_stack.empty() && m_stack.back().kind == Kind::kMath &&
               In(name, {"mglyph", "malignmark"})) {
      kind = Kind::kMath;  // these stay MathML inside its text elements
    } else if (context == Kind::kUnknown && (name == "svg" || name == "math") && selfClosing) {
      return next;  // self-closing whatever the parser makes of it
    }
    if (selfClosing && IsForeign(kind)) return next;
    Push(name, kind);
    if (!IsTextElement(name) || IsForeign(kind)) return next;
    size_t textEnd = TextEnd(name, next);
    bool taken = !m_modeUnsure && (!inSelect || name == "script" || name == "textarea");
    if (kind == Kind::kHtml && context == Kind::kHtml && taken) return textEnd;  // text, surely
    Blind(textEnd);  // text, or markup: the parser may have ignored the tag or made it foreign
    return next;
  }

  // ---- end tags --------------------------------------------------------------------------------

  void End(const std::string& name) {
    if (name == "body" || name == "html" || (name == "br" && Context() == Kind::kHtml) ||
        (name == "p" && !Has("p") && Context() == Kind::kHtml))
      return;  // nothing closes (a lone "</p>" opens and closes a paragraph)
    std::function<bool(const Entry&)> blocks;
    if (Has("select") && !In(name, {"option", "optgroup", "select", "template"}))
      blocks = [](const Entry&) { return true; };  // ignored in a select
    else if (In(name, {"table", "tr", "tbody", "thead", "tfoot", "td", "th", "caption"}))
      blocks = [](const Entry& e) { return IsTableBoundary(e.name); };
    else if (name == "li")
      blocks = [](const Entry& e) { return e.boundary || e.name == "ol" || e.name == "ul"; };
    else if (name == "p")
      blocks = [](const Entry& e) { return e.boundary || e.name == "button"; };
    else if (IsSpecial(name) && !IsFormatting(name))
      blocks = [](const Entry& e) { return e.boundary; };
    else
      blocks = [](const Entry& e) { return e.special || e.boundary; };
    size_t found;
    if (IsHeading(name))
      found = Find(
          {"h1", "h2", "h3", "h4", "h5", "h6"}, [](const std::string& n) { return IsHeading(n); }, blocks);
    else
      found = Find(
          {name}, [&](const std::string& n) { return n == name; }, blocks);
    if (found == npos) Unsure();  // what the parser did with it is not followed
    Remove(found);
  }

  // ---- text and comments -----------------------------------------------------------------------

  // Until there nothing is known of what the parser reads: tags are counted, none closes
  // anything, nothing is passed over. npos: to the end.
  void Blind(size_t until) { m_blindUntil = std::max(m_blindUntil, until); }

  bool Looking(size_t at, const char* text) const { return m_html.compare(at, std::strlen(text), text) == 0; }

  // The first place at or after at where text stands (npos when nowhere). The places asked for
  // move forward, so each text's last answer is kept and the document is searched about once
  // for it.
  size_t FindFrom(size_t at, const char* text) {
    Found& found = m_found[text];
    if (found.searched && found.from <= at && (found.at == npos || found.at >= at)) return found.at;
    found = {true, at, m_html.find(text, at)};
    return found.at;
  }

  // Past the end of the comment that starts at at (its first "-->" or "--!>", or at once for
  // "<!-->" and "<!--->"); npos when the document ends in it.
  size_t CommentEnd(size_t at) {
    if (Looking(at + 4, ">")) return at + 5;
    if (Looking(at + 4, "->")) return at + 6;
    size_t close = FindFrom(at + 4, "-->");
    size_t bang = FindFrom(at + 4, "--!>");
    return std::min(close == npos ? npos : close + 3, bang == npos ? npos : bang + 4);
  }

  // Where the text of an element whose start tag ends at at ends: at its closing tag ("</name"
  // then a space, "/" or ">", letters in any case), for a script after its escaped parts; npos
  // when never.
  size_t TextEnd(const std::string& name, size_t at) {
    if (name == "plaintext") return npos;
    if (name != "script") {
      for (; (at = FindFrom(at, "</")) != npos; at += 2)
        if (IsTagOf(at + 2, name)) return at;
      return npos;
    }
    // script text: "<!--" escapes it, "<script" inside that escapes it twice, "-->" ends both
    enum { kData, kEscaped, kTwice } state = kData;
    for (size_t i = at; i < m_html.size(); ++i) {
      if (++m_scriptWork > 4 * m_html.size()) return npos;  // scripts over scripts: given up, to the end
      if (m_html[i] == '-' && Looking(i, "-->")) {
        state = kData;
      } else if (m_html[i] == '<') {
        if (state == kData && Looking(i, "<!--")) {
          state = kEscaped;
          i += 3;
        } else if (m_html[i + 1] == '/' && IsTagOf(i + 2, "script")) {
          if (state != kTwice) return i;
          state = kEscaped;
        } else if (state == kEscaped && IsTagOf(i + 1, "script")) {
          state = kTwice;
        }
      }
    }
    return npos;
  }

  // Whether name stands at at (letters in any case) followed by a space, "/" or ">".
  bool IsTagOf(size_t at, const std::string& name) const {
    if (at + name.size() >= m_html.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (Lower(m_html[at + i]) != name[i]) return false;
    char after = m_html[at + name.size()];
    return IsSpace(after) || after == '/' || after == '>';
  }

  struct Found {
    bool searched = false;
    size_t from = 0;  // where the search began
    size_t at = 0;    // what it found
  };

  std::string_view m_html;
  const int m_limit;  // past this depth the answer is known: the pass stops
  std::vector<Entry> m_stack;
  std::unordered_map<std::string, int> m_open;  // entries of each name on the stack
  size_t m_notHtml = 0;                         // entries whose kind is not HTML
  size_t m_tags = 0;                            // tags and the like read so far
  size_t m_unsureAt = 0;                        // the last tag of unsure effect
  size_t m_blindUntil = 0;
  bool m_modeUnsure = false;  // a frameset or template was seen: the parser may ignore text elements
  std::unordered_map<std::string, Found> m_found;
  size_t m_scriptWork = 0;
  int m_deepest = 0;
};

}  // namespace

int NestingBound(std::string_view html, int limit) { return Model(html, limit).Run(); }

}  // namespace lumetra::browser
