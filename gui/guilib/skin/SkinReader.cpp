// The skin XML reader (Expat, with includes as external entities) and the compiled skin cache.
#include "gui/guilib/skin/SkinReader.h"

#include "gui/guilib/base/GuiUtil.h"

#include <win/base.h>

// The library is built with DTD support; its header declares the entity-expansion limits only
// with this.
#define XML_DTD
#include <expat.h>

#include <cstdio>
#include <string>

namespace GuiLib {

namespace {

// The cache's key starts here; any constant works as long as writer and reader agree.
constexpr unsigned char kAteKey = 0xA5;

struct ParseState {
  CGuiNode* current = nullptr;
  XML_Parser parser = nullptr;  // the one parsing now: the document's or an include's
  int includeDepth = 0;
  std::string base;  // the skin directory, the base of every include
  int depth = 0;     // of the current element
  int skipped = 0;   // elements below the depth limit, not kept
  bool tooDeep = false;
  size_t includeBytes = 0;  // read by includes so far
  int includes = 0;         // references to includes so far
  size_t elements = 0;      // kept so far
  bool stopped = false;     // a limit below or the end check stopped the parse; said why
};

// Stops the parse under way (and, through the include handlers' failures, those around it).
void StopParse(ParseState* state, const std::wstring& problem) {
  if (!state->stopped) GuiReportSkinProblem(problem);
  state->stopped = true;
  XML_StopParser(state->parser, XML_FALSE);
}

void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
  ParseState* state = static_cast<ParseState*>(userData);
  if (state->stopped) return;
  if (SkinLoadEnded()) return StopParse(state, std::wstring(L"Skin load stopped: ") + kSkinLoadStopReason);
  if (state->skipped > 0 || state->depth >= kMaxNodeDepth) {
    state->tooDeep = true;
    ++state->skipped;
    return;
  }
  // Includes and entities can make a few bytes into any number of elements.
  if (++state->elements > kMaxSkinElements)
    return StopParse(state, L"Skin has more than " + std::to_wstring(kMaxSkinElements) +
                                L" elements (with what its includes and entities bring)");
  ++state->depth;
  CGuiNode* node = new CGuiNode(Utf8ToWide(name));
  state->current->AppendChild(node);
  state->current = node;
  for (const XML_Char** a = attributes; a[0]; a += 2) node->Props().SetUtf8(a[0], a[1]);
}

void XMLCALL OnEndElement(void* userData, const XML_Char*) {
  ParseState* state = static_cast<ParseState*>(userData);
  if (state->skipped > 0) {
    --state->skipped;
    return;
  }
  --state->depth;
  if (state->current->GetParent()) state->current = state->current->GetParent();
}

int XMLCALL OnExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char*, const XML_Char* systemId,
                             const XML_Char*) {
  if (!systemId) return XML_STATUS_OK;
  ParseState* state = static_cast<ParseState*>(XML_GetUserData(parser));
  if (state->stopped) return XML_STATUS_ERROR;
  if (SkinLoadEnded()) {
    StopParse(state, std::wstring(L"Skin load stopped: ") + kSkinLoadStopReason);
    return XML_STATUS_ERROR;
  }
  // Each reference reads its file again and makes a parser of its own: a small skin can refer
  // to one include a hundred thousand times.
  if (++state->includes > kMaxIncludes) {
    StopParse(state, L"Skin refers to includes more than " + std::to_wstring(kMaxIncludes) +
                         L" times (each reference counts): " + Utf8ToWide(systemId));
    return XML_STATUS_ERROR;
  }
  // A parser made for an include does not inherit the base; includes nested in it are found
  // from the skin directory too.
  const XML_Char* base = XML_GetBase(parser);
  if (!base && !state->base.empty()) base = state->base.c_str();
  std::string path = base ? std::string(base) + "/" + systemId : std::string(systemId);
  std::string bytes;
  GuiFileRead read = GuiReadFileIn(base ? Utf8ToWide(base) : std::wstring(), Utf8ToWide(systemId), bytes,
                                   kMaxIncludeBytes - state->includeBytes);
  // A missing include is no error: the reference is dropped. One refused is: the skin is not
  // what its author made.
  if (read == GuiFileRead::kMissing) return XML_STATUS_OK;
  if (read == GuiFileRead::kRefused) {
    GuiReportSkinProblem(L"Skin include refused: " + Utf8ToWide(path) + L" (" + GuiTakeSkinProblem() + L")");
    return XML_STATUS_ERROR;
  }
  state->includeBytes += bytes.size();
  if (state->includeDepth >= kMaxIncludeDepth) {
    GuiReportSkinProblem(L"Skin include nested more than " + std::to_wstring(kMaxIncludeDepth) +
                         L" deep (does it include itself?): " + Utf8ToWide(path));
    return XML_STATUS_ERROR;
  }
  XML_Parser child = XML_ExternalEntityParserCreate(parser, context, nullptr);
  if (!child) return XML_STATUS_ERROR;
  ++state->includeDepth;
  state->parser = child;
  XML_Status status = XML_Parse(child, bytes.data(), static_cast<int>(bytes.size()), 1);
  state->parser = parser;
  --state->includeDepth;
  if (status != XML_STATUS_OK && !state->stopped && XML_GetErrorCode(child) != XML_ERROR_EXTERNAL_ENTITY_HANDLING)
    GuiReportSkinProblem(L"Skin include " + Utf8ToWide(path) + L" failed at line " +
                         std::to_wstring(XML_GetCurrentLineNumber(child)) + L": " +
                         Utf8ToWide(XML_ErrorString(XML_GetErrorCode(child))));
  XML_ParserFree(child);
  return status == XML_STATUS_OK ? XML_STATUS_OK : XML_STATUS_ERROR;
}

void FreeTree(CGuiNode*& root) {
  delete root;
  root = nullptr;
}

}  // namespace

bool ParseXml(const std::wstring& dir, CGuiNode*& root, const char* text, size_t length) {
  if (!text || length == 0) return false;
  FreeTree(root);
  root = new CGuiNode();
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return false;
  ParseState state;
  state.base = WideToUtf8(dir);
  if (!dir.empty()) XML_SetBase(parser, state.base.c_str());
  state.current = root;
  state.parser = parser;
  // Entities declared in the skin may nest to any size (a few hundred bytes expanding to
  // gigabytes). Past the bytes includes may bring, what the entities give must stay within the
  // library's factor of what was read.
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kMaxIncludeBytes);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kMaxEntityAmplification);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStartElement, OnEndElement);
  XML_SetExternalEntityRefHandler(parser, OnExternalEntity);
  bool ok = true;
  // Expat takes an int length; a larger text is fed in pieces.
  constexpr size_t kPiece = 1 << 30;
  size_t done = 0;
  while (ok && done < length) {
    size_t n = length - done < kPiece ? length - done : kPiece;
    bool last = done + n == length;
    ok = XML_Parse(parser, text + done, static_cast<int>(n), last) == XML_STATUS_OK;
    done += n;
  }
  // An include that failed said why itself, and so did a stop.
  if (!ok && !state.stopped && XML_GetErrorCode(parser) != XML_ERROR_EXTERNAL_ENTITY_HANDLING)
    GuiReportSkinProblem(L"Skin XML failed at line " + std::to_wstring(XML_GetCurrentLineNumber(parser)) + L": " +
                         Utf8ToWide(XML_ErrorString(XML_GetErrorCode(parser))));
  else if (ok && state.tooDeep)
    GuiReportSkinProblem(L"Skin elements nested more than " + std::to_wstring(kMaxNodeDepth) + L" deep");
  XML_ParserFree(parser);
  return ok && !state.tooDeep;
}

bool LoadXmlFile(const std::wstring& file, CGuiNode*& root, const std::wstring& dir) {
  std::string bytes;
  if (GuiReadFileIn(dir, file, bytes) != GuiFileRead::kDone) return false;
  return ParseXml(dir, root, bytes.data(), bytes.size());
}

void ScrambleAte(char* data, size_t length) {
  unsigned char key = kAteKey;
  for (size_t i = 0; i < length; ++i) {
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ key);
    key = static_cast<unsigned char>((key >> 1) | (key << 7));
  }
}

namespace {

// A line must not hold CR or LF, which the format cannot escape: they are written as blanks.
std::string AteText(const std::wstring& text) {
  std::string s = WideToUtf8(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// False for a tree the reader would refuse: a line longer than its limit or nodes nested deeper
// than it takes. The writer then writes nothing, and the skin loads from its XML.
bool WriteAteLine(std::string& out, char kind, const std::wstring& text) {
  std::string line = AteText(text);
  if (line.size() > kMaxAteLine) return false;
  out += kind;
  out += line;
  out += '\n';
  return true;
}

bool WriteAteNode(std::string& out, const CGuiNode* node, int depth) {
  if (depth > kMaxNodeDepth || !WriteAteLine(out, '[', node->GetTag())) return false;
  for (const auto& [name, value] : node->Props())
    if (!WriteAteLine(out, '.', name) || !WriteAteLine(out, '-', value)) return false;
  for (const CGuiNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    if (!WriteAteNode(out, c, depth + 1)) return false;
  out += "]\n";
  return true;
}

}  // namespace

std::string FormatAte(const CGuiNode* root) {
  std::string out = "@ATE\n";
  for (const CGuiNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
    if (!WriteAteNode(out, c, 1)) return std::string();
  out += "@\n";
  ScrambleAte(out.data(), out.size());
  return out;
}

bool SaveAteFile(const CGuiNode* root, const std::wstring& file) {
  if (!root || file.empty()) return false;
  std::string out = FormatAte(root);
  if (out.empty()) return false;
  FILE* f = GuiOpenFile(file, "wb");
  if (!f) return false;
  bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  return fclose(f) == 0 && ok;
}

bool ParseAte(size_t length, char* data, CGuiNode*& root) {
  if (!data || length == 0) return false;
  ScrambleAte(data, length);
  FreeTree(root);
  root = new CGuiNode();
  if (length < 4 || std::string(data, 4) != "@ATE") return false;
  size_t pos = 4;
  auto skipLineEnds = [&] {
    while (pos < length && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
  };
  skipLineEnds();
  if (pos >= length || data[pos] != '[') return false;
  CGuiNode* current = root;
  int depth = 0;
  std::wstring attributeName;
  while (pos < length) {
    size_t end = pos;
    while (end < length && data[end] != '\r' && data[end] != '\n') ++end;
    char kind = data[pos];
    if (end - pos - 1 > kMaxAteLine) return false;
    std::wstring rest = Utf8ToWide(data + pos + 1, end - pos - 1);
    pos = end;
    skipLineEnds();
    switch (kind) {
      case '[': {
        if (++depth > kMaxNodeDepth) return false;
        CGuiNode* node = new CGuiNode(rest);
        current->AppendChild(node);
        current = node;
        break;
      }
      case '.':
        attributeName = rest;
        break;
      case '-':
        current->Props().SetString(attributeName, rest);
        break;
      case ']':
        // More closing than opening lines: the cache is corrupt.
        if (current == root) return false;
        --depth;
        current = current->GetParent();
        break;
      case '@':
        return true;
      default:
        return false;
    }
  }
  return false;
}

bool LoadAteFile(const std::wstring& file, CGuiNode*& root, const std::wstring& dir) {
  std::string bytes;
  if (GuiReadFileIn(dir, file, bytes) != GuiFileRead::kDone) return false;
  return ParseAte(bytes.size(), bytes.data(), root);
}

CGuiNode* LoadAteTree(const std::wstring& file, const std::wstring& dir) {
  CGuiNode* root = nullptr;
  if (LoadAteFile(file, root, dir)) return root;
  delete root;
  return nullptr;
}

}  // namespace GuiLib
