// The metadata object every device source hands out and takes in: named, typed items in the
// order they were added (a second item of the same name replaces the first), their values
// copied into task memory for the caller.
#pragma once

#include <win/mswmdm.h>

#include "platform/core/com_object.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::device {

// Holds named, typed byte strings and serves them through IWMDMMetaData. AddItem copies the
// caller's bytes into the list, while QueryByName and QueryByIndex find an item and leave the
// copying out to Hand, so the caller must release each returned name and value with CoTaskMemFree.
// Nothing here takes a lock, so an object shared between threads needs its calls serialised
// outside.
struct MetaItem {
  std::wstring name;
  WMDM_TAG_DATATYPE type;
  std::string value;
};

template <class T>
T* TaskCopyBytes(const void* data, size_t size) {
  // An empty value still gets a one-byte block, so null means only that the allocation failed and
  // Hand can treat it as E_OUTOFMEMORY.
  auto* copy = static_cast<T*>(CoTaskMemAlloc(size ? size : 1));
  if (copy && size) std::memcpy(copy, data, size);
  return copy;
}

class CMetaData : public com::CUnknownImpl<IWMDMMetaData> {
public:
  CMetaData() = default;
  explicit CMetaData(std::vector<MetaItem> items) : m_items(std::move(items)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override { return QueryAs<IWMDMMetaData, IUnknown>(riid, object); }
  HRESULT AddItem(WMDM_TAG_DATATYPE type, LPCWSTR name, BYTE* value, UINT length) override {
    if (!name || (!value && length)) return E_INVALIDARG;
    if (type < WMDM_TYPE_DWORD || type > WMDM_TYPE_DATE) return WMDM_E_INVALIDTYPE;
    MetaItem item{name, type, std::string(reinterpret_cast<const char*>(value), length)};
    for (MetaItem& existing : m_items) {
      if (existing.name == item.name) {
        // The replacement keeps the old position: adding a, b and then a again leaves a at index 0
        // and b at index 1.
        existing = std::move(item);
        return S_OK;
      }
    }
    m_items.push_back(std::move(item));
    return S_OK;
  }
  HRESULT QueryByName(LPCWSTR name, WMDM_TAG_DATATYPE* type, BYTE** value, UINT* length) override {
    if (!name || !type || !value || !length) return E_INVALIDARG;
    for (const MetaItem& item : m_items)
      if (item.name == name) return Hand(item, type, value, length);
    return WMDM_E_NOTSUPPORTED;
  }
  HRESULT QueryByIndex(UINT index, WCHAR** name, WMDM_TAG_DATATYPE* type, BYTE** value, UINT* length) override {
    if (!name || !type || !value || !length || index >= m_items.size()) return E_INVALIDARG;
    const MetaItem& item = m_items[index];
    *name = TaskCopyBytes<WCHAR>(item.name.c_str(), (item.name.size() + 1) * sizeof(WCHAR));
    if (!*name) return E_OUTOFMEMORY;
    HRESULT hr = Hand(item, type, value, length);
    // A failed call must not leave the caller owning a name, so the copy already made is taken
    // back.
    if (FAILED(hr)) {
      CoTaskMemFree(*name);
      *name = nullptr;
    }
    return hr;
  }
  HRESULT GetItemCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = static_cast<UINT>(m_items.size());
    return S_OK;
  }

  // The reference lasts only as long as this object, and a later AddItem can invalidate references
  // to its elements.
  const std::vector<MetaItem>& Items() const { return m_items; }

private:
  static HRESULT Hand(const MetaItem& item, WMDM_TAG_DATATYPE* type, BYTE** value, UINT* length) {
    *type = item.type;
    *value = TaskCopyBytes<BYTE>(item.value.data(), item.value.size());
    // On failure the type is already written and the value is null, but the length is untouched.
    if (!*value) return E_OUTOFMEMORY;
    *length = static_cast<UINT>(item.value.size());
    return S_OK;
  }
  std::vector<MetaItem> m_items;
};

}  // namespace lumetra::device
