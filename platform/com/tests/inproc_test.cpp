// Tests of creation through the registry: the register tool writes a test library's class keys
// into the sandbox's registry, and CoCreateInstance finds, loads, uses and lets go of it.
#include "platform/com/tests/inproc_server.h"
#include "platform/com/tests/register_tool.h"

#include <win/com.h>
#include <win/msxml.h>
#include <win/ocidl.h>
#include <win/registry.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::BinFolder;
using lumetra::testing::Quoted;
using lumetra::testing::WriteText;

std::wstring ClassKey(REFCLSID clsid) {
  wchar_t id[40] = {};
  StringFromGUID2(clsid, id, 40);
  return L"CLSID\\" + std::wstring(id);
}

// A value of HKCR; "(missing)" when it is not there.
std::wstring ReadText(const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"(missing)";
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer, type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::wstring(buffer) : L"(missing)";
}

class InprocTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override {
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
  }
  bool Loaded() const { return GetModuleHandleW(m_library.c_str()) != nullptr; }
  HRESULT Create(REFCLSID clsid, ITestCounter** counter) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITestCounter),
                            reinterpret_cast<void**>(counter));
  }

  std::wstring m_library = BinFolder() + L"/liblumetra.com.testserver.so";
};

TEST_F(InprocTest, RegisteredByTheToolCreatedByClassIdAndUnloadedWhenUnused) {
  ASSERT_EQ(lumetra::testing::RunRegisterTool(L"-s " + Quoted(m_library)), 0u);
  EXPECT_EQ(ReadText(ClassKey(CLSID_TestCounter), nullptr), L"Lumetra test counter");
  EXPECT_EQ(ReadText(ClassKey(CLSID_TestCounter) + L"\\InprocServer32", nullptr), m_library);
  EXPECT_EQ(ReadText(ClassKey(CLSID_TestCounter) + L"\\InprocServer32", L"ThreadingModel"), L"Both");

  EXPECT_FALSE(Loaded());
  ITestCounter* counter = nullptr;
  ASSERT_EQ(Create(CLSID_TestCounter, &counter), S_OK);
  EXPECT_EQ(counter->Next(), 1);
  EXPECT_EQ(counter->Next(), 2);
  EXPECT_EQ(counter->LiveObjects(), 1) << "the class object is gone once the object is made";
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(Loaded()) << "an object of the library is alive";
  counter->Release();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(Loaded()) << "nothing of the library is alive";

  // an unused library stays loaded for the delay, counted from when it was first found unused
  ASSERT_EQ(Create(CLSID_TestCounter, &counter), S_OK);
  counter->Release();
  CoFreeUnusedLibraries();
  CoFreeUnusedLibrariesEx(60000, 0);
  EXPECT_TRUE(Loaded()) << "unused for less than the delay";
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(Loaded());

  // a held class object keeps it too; a second load serves as the first did
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(Loaded());
  ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(ITestCounter), reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(counter->Next(), 1);
  counter->Release();
  factory->Release();

  ASSERT_EQ(lumetra::testing::RunRegisterTool(L"-s -u " + Quoted(m_library)), 0u);
  EXPECT_EQ(ReadText(ClassKey(CLSID_TestCounter), nullptr), L"(missing)");
  EXPECT_EQ(Create(CLSID_TestCounter, &counter), REGDB_E_CLASSNOTREG);
}

TEST_F(InprocTest, WhyAClassCannotBeCreated) {
  ASSERT_EQ(lumetra::testing::RunRegisterTool(L"-s " + Quoted(m_library)), 0u);
  const CLSID ids[] = {
      lumetra::com_detail::ParseGuid("7A1D0001-0000-4000-8000-000000000001"),
      lumetra::com_detail::ParseGuid("7A1D0001-0000-4000-8000-000000000002"),
      lumetra::com_detail::ParseGuid("7A1D0001-0000-4000-8000-000000000003"),
      lumetra::com_detail::ParseGuid("7A1D0001-0000-4000-8000-000000000004"),
      lumetra::com_detail::ParseGuid("7A1D0001-0000-4000-8000-000000000005"),
      lumetra::com_detail::ParseGuid("7A1D0001-0000-4000-8000-000000000006"),
      lumetra::com_detail::ParseGuid("7A1D0001-0000-4000-8000-000000000007"),
  };
  std::string text = sandbox_.Path("not-a-library.so");
  lumetra::testing::WriteFile(text, "just text\n");
  struct Row {
    const char* label;
    CLSID clsid;
    bool classKey;          // the test writes HKCR\CLSID\{id}
    const wchar_t* server;  // and its InprocServer32 with this path; null: no such key
    HRESULT hr;
  };
  std::wstring textPath(text.begin(), text.end());
  std::wstring empty = BinFolder() + L"/liblumetra.regsvr32.emptylib.so";
  const Row rows[] = {
      {"no class key", ids[0], false, nullptr, REGDB_E_CLASSNOTREG},
      {"class key without a server", ids[1], true, nullptr, REGDB_E_CLASSNOTREG},
      {"an empty server path", ids[2], true, L"", REGDB_E_CLASSNOTREG},
      {"server file missing", ids[3], true, L"/no/such/library.so", CO_E_DLLNOTFOUND},
      {"relative path, though the file is in the working folder", ids[4], true, L"liblumetra.com.testserver.so",
       CO_E_DLLNOTFOUND},
      {"not a library", ids[5], true, textPath.c_str(), CO_E_DLLNOTFOUND},
      {"a library without DllGetClassObject", ids[6], true, empty.c_str(), CO_E_ERRORINDLL},
      {"the library serves another class (registered by the tool)", CLSID_TestUnserved, false, nullptr,
       CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.classKey) WriteText(ClassKey(row.clsid), nullptr, L"a class");
    if (row.server) WriteText(ClassKey(row.clsid) + L"\\InprocServer32", nullptr, row.server);
    ITestCounter* counter = nullptr;
    EXPECT_EQ(Create(row.clsid, &counter), row.hr);
    EXPECT_EQ(counter, nullptr);
  }
}

TEST_F(InprocTest, TheLayersOwnClassesComeBeforeTheRegistry) {
  // a registry entry for a built-in class id names the test library: the built-in class is made
  WriteText(ClassKey(CLSID_XMLHTTP) + L"\\InprocServer32", nullptr, m_library);
  IUnknown* object = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_XMLHTTP, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
      S_OK);
  ITestCounter* counter = nullptr;
  EXPECT_EQ(object->QueryInterface(__uuidof(ITestCounter), reinterpret_cast<void**>(&counter)), E_NOINTERFACE);
  IXMLHTTPRequest* request = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request)), S_OK);
  if (request) request->Release();
  object->Release();
  EXPECT_FALSE(Loaded());

  // the built-in class's class object makes the same objects
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_XMLHTTP, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request)), S_OK);
  request->Release();
  IUnknown* outer = factory;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
  factory->Release();
}

// Threads create and release objects of the library while another lets go of unused libraries:
// no creation fails and the library is never unloaded under an object. The freer keeps the
// default delay: with none, a thread returning from its last Release could find the library
// gone, on Windows as here.
TEST_F(InprocTest, CreationAndUnloadingOnManyThreads) {
  ASSERT_EQ(lumetra::testing::RunRegisterTool(L"-s " + Quoted(m_library)), 0u);
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t)
    makers.emplace_back([&] {
      CoInitialize(nullptr);
      for (int i = 0; i < 200; ++i) {
        ITestCounter* counter = nullptr;
        if (Create(CLSID_TestCounter, &counter) != S_OK) {
          ++failures;
          continue;
        }
        if (counter->Next() != 1 || counter->LiveObjects() < 1) ++failures;
        counter->Release();
      }
      CoUninitialize();
    });
  std::thread freer([&] {
    while (!done) CoFreeUnusedLibraries();
  });
  for (std::thread& t : makers) t.join();
  done = true;
  freer.join();
  EXPECT_EQ(failures, 0);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(Loaded());
}

}  // namespace
