// What the library benchmarks share: a fresh folder of their own (registry hives and database
// files inside it) and an application object that hands the library its files there.
#pragma once

#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/NullApp.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace lumetra::bench {

class BenchApp : public lumetra::testing::NullApp {
public:
  // Points LUMETRA_SYSROOT at a new temporary folder, before anything reads the registry.
  BenchApp() {
    std::string base = std::filesystem::temp_directory_path().string() + "/lumetra-bench-XXXXXX";
    if (!mkdtemp(base.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    m_root = base;
    setenv("LUMETRA_SYSROOT", m_root.c_str(), 1);
    std::filesystem::create_directories(m_root + "/backup");
    SetApp(this);
  }
  ~BenchApp() override {
    SetApp(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  std::string File(const std::string& name) const { return m_root + "/" + name; }
  std::wstring WFile(const std::string& name) const { return lumetra::str::ConvertUTF82W(File(name)); }

  std::wstring GetAppDataFile(const std::wstring& key) override {
    if (key == L"library.db") return WFile("jukebox.db3");
    if (key == L"devicelibrary.db") return WFile("device_jukebox.db3");
    if (key == L"library.dbversion") {
      std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
      return lumetra::str::ConvertUTF82W(folder + "/dbversion.xml");
    }
    return L"";
  }
  std::wstring GetAppPath(const std::wstring& key) override {
    return key == L"library.backuppath" || key == L"devicelibrary.backuppath" ? WFile("backup") : L"";
  }

private:
  std::string m_root;
};

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace lumetra::bench
