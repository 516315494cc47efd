// Reading skins: XML files with their included external entities into node trees (Expat), and
// the compiled skin cache (".ate"), a scrambled line dump of a node tree.
#pragma once

#include "gui/guilib/skin/GuiNode.h"

#include <cstddef>
#include <string>

namespace GuiLib {

// Includes nest at most this deep: a skin that includes itself fails to load.
constexpr int kMaxIncludeDepth = 16;
// A tag, name or value line of a compiled skin holds at most this many bytes.
constexpr size_t kMaxAteLine = 2047;
// Elements nest at most this deep in a skin or a compiled skin; deeper documents fail to read
// (every pass over a tree recurses along its depth).
constexpr int kMaxNodeDepth = 256;
// One parse reads at most this many bytes of includes, each counted every time it is
// referenced: a skin cannot make a small file include a large one without end.
constexpr size_t kMaxIncludeBytes = size_t(16) << 20;
// And at most this many references to includes.
constexpr int kMaxIncludes = 1000;
// Past kMaxIncludeBytes of output, the document's entities may give at most this many bytes
// for each byte read (the library's default, held here).
constexpr float kMaxEntityAmplification = 100.0f;
// One parse keeps at most this many elements, however many its includes and entities make.
constexpr size_t kMaxSkinElements = 50000;

// Reads dir + "/" + file (file alone without a dir) and parses it with dir as the base of
// includes. root receives a new tree (partial after a failed parse). With a dir, the file and
// its includes are files of that folder (GuiReadFileIn): one outside it, or one that is no
// regular file or too large, fails the parse with the reason in the debugger output.
bool LoadXmlFile(const std::wstring& file, CGuiNode*& root, const std::wstring& dir);
bool ParseXml(const std::wstring& dir, CGuiNode*& root, const char* text, size_t length);

// False, and the file left as it was, for a tree the reader would refuse (a tag, name or value
// longer than kMaxAteLine bytes, or nodes nested deeper than kMaxNodeDepth).
bool SaveAteFile(const CGuiNode* root, const std::wstring& file);
// The scrambled bytes SaveAteFile writes; empty for a tree the reader would refuse.
std::string FormatAte(const CGuiNode* root);
bool LoadAteFile(const std::wstring& file, CGuiNode*& root, const std::wstring& dir);
// Unscrambles data in place and parses it into a new tree in root.
bool ParseAte(size_t length, char* data, CGuiNode*& root);
// A new tree, or null (nothing partial is left).
CGuiNode* LoadAteTree(const std::wstring& file, const std::wstring& dir);

// The scrambling, its own inverse: each byte XOR a key that rotates right by one bit per byte.
void ScrambleAte(char* data, size_t length);

}  // namespace GuiLib
