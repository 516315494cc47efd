// lumetra::settings: named, typed configuration values kept as registry values of
// "software\lumetra\settings", machine-wide (CGlobalSettings) or per user (CUserSettings);
// and the small map and vector helpers of lumetra::stl.
#pragma once

#include "shared/lumetra.registry.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumetra::settings {

class CSettings {
public:
  virtual void EnumStart(int index) = 0;
  virtual void EnumNext(std::wstring& out, int a, int b) = 0;
  virtual int GetIndex() = 0;
  virtual void SetIndex(int index) = 0;
  virtual bool FindBool(const wchar_t* name, bool def, bool* found = nullptr, bool writeBack = false) = 0;
  virtual int FindInt(const wchar_t* name, int def, bool* found = nullptr, bool writeBack = false) = 0;
  virtual int64_t FindInt64(const wchar_t* name, int64_t def, bool* found = nullptr, bool writeBack = false) = 0;
  virtual double FindReal(const wchar_t* name, double def, bool* found = nullptr, bool writeBack = false) = 0;
  virtual std::wstring FindString(const wchar_t* name, std::wstring def, bool* found = nullptr,
                                  bool writeBack = false) = 0;
  virtual BYTE* FindBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type, bool* found = nullptr,
                           bool writeBack = false) = 0;
  virtual bool GetBool(const wchar_t* name) = 0;
  virtual int GetInt(const wchar_t* name) = 0;
  virtual int64_t GetInt64(const wchar_t* name) = 0;
  virtual double GetReal(const wchar_t* name) = 0;
  virtual std::wstring GetString(const wchar_t* name) = 0;
  virtual BYTE* GetBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type) = 0;
  virtual void SetBool(const wchar_t* name, bool value) = 0;
  virtual void SetInt(const wchar_t* name, int value) = 0;
  virtual void SetInt64(const wchar_t* name, const int64_t& value) = 0;
  virtual void SetReal(const wchar_t* name, const double& value) = 0;
  virtual void SetString(const wchar_t* name, const wchar_t* value) = 0;
  virtual void SetBinary(const wchar_t* name, const BYTE* bytes, int size, const wchar_t* type) = 0;
  virtual void Delete(const wchar_t* name) = 0;
  virtual void Flush() = 0;
  virtual void OnSettingChange(const wchar_t* name) = 0;

protected:
  // No virtual destructor: a store is never deleted through this interface.
  ~CSettings() = default;
};

// The machine-wide store. Opened for reading (the default) it never creates the key and never
// throws: a key that cannot be opened reads as an empty store, because exceptions themselves
// read these settings. Opened with write access it creates the key, and lands under the current
// user's same key when the machine hive cannot be written. Only then (writes redirected) do
// reads fall back to the machine's values, and a value found there cannot be deleted; an
// administrator reads, writes and deletes in the machine hive alone.
class CGlobalSettings : public CSettings {
public:
  explicit CGlobalSettings(REGSAM access = KEY_READ);
  virtual ~CGlobalSettings();

  void EnumStart(int index) override;
  void EnumNext(std::wstring& out, int a, int b) override;
  int GetIndex() override;
  void SetIndex(int index) override;
  bool FindBool(const wchar_t* name, bool def, bool* found = nullptr, bool writeBack = false) override;
  int FindInt(const wchar_t* name, int def, bool* found = nullptr, bool writeBack = false) override;
  int64_t FindInt64(const wchar_t* name, int64_t def, bool* found = nullptr, bool writeBack = false) override;
  double FindReal(const wchar_t* name, double def, bool* found = nullptr, bool writeBack = false) override;
  std::wstring FindString(const wchar_t* name, std::wstring def, bool* found = nullptr,
                          bool writeBack = false) override;
  BYTE* FindBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type, bool* found = nullptr,
                   bool writeBack = false) override;
  bool GetBool(const wchar_t* name) override;
  int GetInt(const wchar_t* name) override;
  int64_t GetInt64(const wchar_t* name) override;
  double GetReal(const wchar_t* name) override;
  std::wstring GetString(const wchar_t* name) override;
  BYTE* GetBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type) override;
  void SetBool(const wchar_t* name, bool value) override;
  void SetInt(const wchar_t* name, int value) override;
  void SetInt64(const wchar_t* name, const int64_t& value) override;
  void SetReal(const wchar_t* name, const double& value) override;
  void SetString(const wchar_t* name, const wchar_t* value) override;
  void SetBinary(const wchar_t* name, const BYTE* bytes, int size, const wchar_t* type) override;
  void Delete(const wchar_t* name) override;
  void Flush() override;
  void OnSettingChange(const wchar_t* name) override;

private:
  lumetra::win32::CRegistry m_key;    // the hive that writes go to; null when it could not be opened
  lumetra::win32::CRegistry m_other;  // the machine's key when writes go to the user's; else closed
  int m_index;
};

// The per-user store, under HKEY_CURRENT_USER with all access rights.
class CUserSettings : public CSettings {
public:
  CUserSettings();
  virtual ~CUserSettings();

  void EnumStart(int index) override;
  void EnumNext(std::wstring& out, int a, int b) override;
  int GetIndex() override;
  void SetIndex(int index) override;
  bool FindBool(const wchar_t* name, bool def, bool* found = nullptr, bool writeBack = false) override;
  int FindInt(const wchar_t* name, int def, bool* found = nullptr, bool writeBack = false) override;
  int64_t FindInt64(const wchar_t* name, int64_t def, bool* found = nullptr, bool writeBack = false) override;
  double FindReal(const wchar_t* name, double def, bool* found = nullptr, bool writeBack = false) override;
  std::wstring FindString(const wchar_t* name, std::wstring def, bool* found = nullptr,
                          bool writeBack = false) override;
  BYTE* FindBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type, bool* found = nullptr,
                   bool writeBack = false) override;
  bool GetBool(const wchar_t* name) override;
  int GetInt(const wchar_t* name) override;
  int64_t GetInt64(const wchar_t* name) override;
  double GetReal(const wchar_t* name) override;
  std::wstring GetString(const wchar_t* name) override;
  BYTE* GetBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type) override;
  void SetBool(const wchar_t* name, bool value) override;
  void SetInt(const wchar_t* name, int value) override;
  void SetInt64(const wchar_t* name, const int64_t& value) override;
  void SetReal(const wchar_t* name, const double& value) override;
  void SetString(const wchar_t* name, const wchar_t* value) override;
  void SetBinary(const wchar_t* name, const BYTE* bytes, int size, const wchar_t* type) override;
  void Delete(const wchar_t* name) override;
  void Flush() override;
  void OnSettingChange(const wchar_t* name) override;

  virtual void SetUser(const wchar_t* user);
  virtual std::wstring& GetUser(std::wstring& user);
  virtual void SetDefault(bool isDefault);
  virtual void OnSetUser(const wchar_t* user);

private:
  lumetra::win32::CRegistry m_key;
  CGlobalSettings m_global;  // opened with the store, read by no operation
  std::wstring m_user;
  bool m_default;
  int m_index;
};

}  // namespace lumetra::settings

namespace lumetra::stl {

typedef std::map<std::wstring, std::wstring> WStringMap;

std::vector<std::wstring> make_vec(const wchar_t* a);
std::vector<std::wstring> make_vec(const wchar_t* a, const wchar_t* b);

// Both finds return a reference to the caller's default when they fall back, so the default
// must outlive the result: a temporary default does not compile.
const std::wstring& safe_find(const WStringMap& map, const std::wstring& key, const std::wstring& def);
const std::wstring& safe_find(const WStringMap& map, const std::wstring& key, std::wstring&& def) = delete;
const std::wstring& nonempty_find(const WStringMap& map, const std::wstring& key, const std::wstring& def);
const std::wstring& nonempty_find(const WStringMap& map, const std::wstring& key, std::wstring&& def) = delete;

// Inserts key with value only when key is missing.
void safe_set(WStringMap& map, const std::wstring& key, const std::wstring& value);

}  // namespace lumetra::stl
