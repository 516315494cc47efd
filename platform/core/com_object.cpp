// The COM plumbing every facility's objects share, and the list of the facilities' class tables
// (see com_object.h).
#include "platform/core/com_object.h"

#include <atomic>

namespace lumetra::com {

namespace {

// Tables join while the layer is loaded (static initialisation, one thread) and are only read
// after; the atomic keeps a late joiner safe all the same.
std::atomic<const ComClassTable*> gTables{nullptr};

}  // namespace

ComClassTable::ComClassTable(const ComClass* classes, size_t count) : m_classes(classes), m_count(count) {
  m_next = gTables.load();
  while (!gTables.compare_exchange_weak(m_next, this)) {}
}

const ComClass* FindComClass(REFCLSID clsid) {
  for (const ComClassTable* table = gTables.load(); table; table = table->m_next)
    for (size_t i = 0; i < table->m_count; ++i)
      if (table->m_classes[i].clsid == clsid) return &table->m_classes[i];
  return nullptr;
}

HRESULT ReportError(HRESULT hr, const std::wstring& description, const wchar_t* source) {
  if (description.empty()) return ClearError(hr);
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return hr;
  std::wstring text = description;
  std::wstring from = source ? source : L"";
  create->SetDescription(text.data());
  create->SetSource(from.data());
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(__uuidof(IErrorInfo), reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
  return hr;
}

HRESULT ClearError(HRESULT hr) {
  SetErrorInfo(0, nullptr);
  return hr;
}

HRESULT ReturnBstr(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace lumetra::com
