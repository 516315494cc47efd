// libFuzzer target of the skin readers: the first byte picks the XML reader (even) or the
// compiled-cache reader (odd); the rest is the file. A tree that reads is written in the
// compiled form and must read back with as many nodes, unless the writer refuses it (a line or
// a depth the reader would not take).
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"

#include <win/file.h>
#include <win/thread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The platform's debugger output, which the reader writes to on a failed include, and its file
// handles, through which includes are read: here no file opens, so every include is missing.
void OutputDebugStringW(const wchar_t*) {}
HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) { return INVALID_HANDLE_VALUE; }
BOOL ReadFile(HANDLE, void*, DWORD, DWORD*, void*) { return FALSE; }
DWORD GetFileSize(HANDLE, DWORD*) { return INVALID_FILE_SIZE; }
DWORD GetFileType(HANDLE) { return FILE_TYPE_UNKNOWN; }
DWORD GetFinalPathNameByHandleW(HANDLE, LPWSTR, DWORD, DWORD) { return 0; }
BOOL CloseHandle(HANDLE) { return FALSE; }
DWORD GetLastError() { return ERROR_INVALID_HANDLE; }

namespace {
size_t Count(const GuiLib::CGuiNode* n) {
  size_t total = 1;
  for (const GuiLib::CGuiNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) total += Count(c);
  return total;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  GuiLib::CGuiNode* root = nullptr;
  bool ok = (data[0] & 1) ? GuiLib::ParseAte(text.size(), text.data(), root)
                          : GuiLib::ParseXml(L"", root, text.data(), text.size());
  if (ok && root && root->GetFirstChild()) {
    std::string compiled = GuiLib::FormatAte(root);
    GuiLib::CGuiNode* back = nullptr;
    if (!compiled.empty() && (!GuiLib::ParseAte(compiled.size(), compiled.data(), back) || Count(back) != Count(root)))
      std::abort();
    delete back;
  }
  delete root;
  return 0;
}
