// Mouse cursors made from skin images.
#pragma once

#include <cstdint>
#include <string>

namespace GuiLib {

class ICursor;

class INativeCursor {
public:
  virtual ~INativeCursor() {}
  virtual void SetOwner(ICursor* owner) = 0;
  virtual bool LoadFrom(const std::wstring& directory, const std::wstring& file) = 0;
  virtual bool Load(const std::wstring& path) = 0;
  virtual int32_t GetValue1() = 0;
  virtual int32_t GetValue2() = 0;
  virtual bool ReleaseIcon() = 0;
};

class ICursor {
public:
  virtual ~ICursor() {}
  virtual bool IsEmpty() = 0;
  virtual int32_t GetValue1() = 0;
  virtual int32_t GetValue2() = 0;
  virtual bool LoadFrom(const std::wstring& directory, const std::wstring& file) = 0;
  virtual bool Load(const std::wstring& path) = 0;
  virtual bool Unload() = 0;
  // The platform cursor, or null (the window's SetCursor shows it).
  virtual INativeCursor* GetNative() = 0;

  static void CreateCursor(ICursor*& holder);
  static void DestroyCursor(ICursor*& holder);
};

}  // namespace GuiLib
