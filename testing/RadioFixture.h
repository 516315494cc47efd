// What the radio client's tests share: an application object that records its log lines and
// quality events, and a fixture that points the client's service addresses at the fake service.
#pragma once

#include "jukebox/radio/Radio.h"
#include "shared/IApp.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/FakeRadioService.h"
#include "testing/NullApp.h"
#include "testing/Sandbox.h"
#include "testing/StandInSettings.h"

#include <win/com.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing::radio {

class RadioTestApp : public lumetra::testing::NullApp {
public:
  static constexpr const wchar_t* kDefaultArt = L"/data/Skins/Slate/lumetra_logo_75x75.jpg";
  std::wstring GetAppDataFile(const std::wstring& key) override {
    return key == L"albumart.default" ? kDefaultArt : L"";
  }
  std::wstring GetAppName() override { return L"lumetra.jukebox"; }
  std::wstring GetModuleName() override { return L"lumetra.jukebox"; }
  std::wstring GetVersion(bool, bool, bool, bool) override { return L"2.1.2370"; }
  std::wstring GetCompanyName() override { return L"Lumetra"; }
  std::wstring GetProductName() override { return L"Lumetra"; }
  lumetra::logger::CLogStream GetLogStream(int) override { return lumetra::logger::CLogStream(&m_logger); }
  void Log(const std::wstring& text, int type) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (type == LOGGER_DIAG) m_diag.push_back(text);
  }
  bool IsVerboseLogging() override { return m_verbose; }
  void SetVerbose(bool verbose) { m_verbose = verbose; }
  std::wstring GetAppPath(const std::wstring& key) override { return key == L"loggingpath" ? m_logFolder : L""; }
  void SetLogFolder(const std::wstring& folder) { m_logFolder = folder; }
  void AddQosEvent(const std::wstring& eventXml) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_qos.push_back(eventXml);
  }

  std::vector<std::wstring> Diag() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_diag;
  }
  std::vector<std::wstring> Qos() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_qos;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_diag.clear();
    m_qos.clear();
  }
  // Lines of the DIAG log that contain the text.
  size_t CountDiag(const std::wstring& text) {
    size_t n = 0;
    for (const std::wstring& line : Diag())
      if (line.find(text) != std::wstring::npos) ++n;
    return n;
  }
  bool AnyLogContains(const std::wstring& text) {
    for (const std::wstring& line : Diag())
      if (line.find(text) != std::wstring::npos) return true;
    for (const std::wstring& line : Qos())
      if (line.find(text) != std::wstring::npos) return true;
    return false;
  }

private:
  std::mutex m_mutex;  // guards the two lists; requests log from the caller's thread only, but tests read
  std::vector<std::wstring> m_diag;
  std::vector<std::wstring> m_qos;
  lumetra::logger::CLogger m_logger;  // never bound: log streams go nowhere
  std::atomic<bool> m_verbose{false};
  std::wstring m_logFolder;  // set before the radio runs
};

inline std::wstring W(const std::string& text) { return lumetra::str::ConvertUTF82W(text); }
inline std::string N(const std::wstring& text) { return lumetra::str::ConvertW2UTF8(text); }

class RadioTest : public SandboxTest {
protected:
  void SetUp() override {
    CoInitialize(nullptr);
    SetApp(&app_);
    PointRadioAddressesAt(fake_.Host());  // the fake service speaks plain HTTP
  }
  void TearDown() override {
    radio_.reset();
    SetApp(nullptr);
    CoUninitialize();
  }
  CRadio& Radio() {
    if (!radio_) radio_ = std::make_unique<CRadio>(&app_);
    return *radio_;
  }
  // Signs in as alice (account 1234, level 2, token tok-1) and tunes in station st1.
  CRadio& SignedIn() {
    Radio().Login(L"alice", L"s3cret!");
    Radio().SetStation(L"st1", L"Station One");
    return *radio_;
  }

  RadioTestApp app_;
  FakeRadioService fake_;
  std::unique_ptr<CRadio> radio_;
};

}  // namespace lumetra::testing::radio

namespace lumetra::testing::radio {
// What a call threw, as text: "" when it returned, else the kind and message of the exception.
inline std::string Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const lumetra::err::CException& e) {
    return "CException: " + N(e.GetDisplayString());
  } catch (const _com_error& e) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(e.Error()));
    return std::string("_com_error: 0x") + hex;
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  } catch (...) {
    return "unknown";
  }
  return "";
}
}  // namespace lumetra::testing::radio
