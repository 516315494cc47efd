// The simulated connection sharing, home-networking store and ICMP echo as their callers see
// them: the manager's collections and configurations change the model and are recorded, a
// stale mark fails the sharing calls until the store is repaired, and echoes answer from the
// reachable list without a packet leaving.
#include <win/atlbase.h>
#include <win/com.h>
#include <win/icmpapi.h>
#include <win/lumetra_test_hooks.h>
#include <win/netcon.h>
#include <win/wbemcli.h>
#include <win/winsock.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::wstring kA = L"{AAAAAAAA-0000-0000-0000-000000000001}";
const std::wstring kB = L"{BBBBBBBB-0000-0000-0000-000000000002}";
constexpr HRESULT kStale = static_cast<HRESULT>(0x80040201L);

class SharingTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    LumetraSharingSetModel({true, {{kA, L"Internet", false, 0}, {kB, L"Player", false, 0}}});
    LumetraSharingTakeRecords();
    LumetraHomeNetTakeRecords();
    ASSERT_EQ(CoCreateInstance(CLSID_NetSharingManager, nullptr, CLSCTX_ALL, IID_INetSharingManager,
                               reinterpret_cast<void**>(&manager_)),
              S_OK);
  }
  void TearDown() override {
    manager_.Release();
    CoUninitialize();
  }
  // The configuration of the connection with that GUID, through the every-connection walk.
  CComPtr<INetSharingConfiguration> Configuration(const std::wstring& guid) {
    CComPtr<INetSharingEveryConnectionCollection> every;
    EXPECT_EQ(manager_->get_EnumEveryConnection(&every), S_OK);
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(every->get__NewEnum(&unknown), S_OK);
    CComPtr<IEnumVARIANT> walk;
    EXPECT_EQ(unknown.QueryInterface(&walk), S_OK);
    VARIANT element;
    VariantInit(&element);
    CComPtr<INetSharingConfiguration> found;
    while (walk->Next(1, &element, nullptr) == S_OK) {
      CComPtr<INetConnection> connection;
      EXPECT_EQ(element.punkVal->QueryInterface(&connection), S_OK);
      CComPtr<INetConnectionProps> props;
      EXPECT_EQ(manager_->get_NetConnectionProps(connection, &props), S_OK);
      CComBSTR text;
      props->get_Guid(&text);
      if (std::wstring(text) == guid) {
        EXPECT_EQ(manager_->get_INetSharingConfigurationForINetConnection(connection, &found), S_OK);
      }
      VariantClear(&element);
    }
    return found;
  }
  CComPtr<INetSharingManager> manager_;
};

TEST_F(SharingTest, EnablingChangesTheModelAndIsRecorded) {
  CComPtr<INetSharingConfiguration> a = Configuration(kA), b = Configuration(kB);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->EnableSharing(ICSSHARINGTYPE_PUBLIC), S_OK);
  EXPECT_EQ(b->EnableSharing(ICSSHARINGTYPE_PRIVATE), S_OK);
  VARIANT_BOOL shares = VARIANT_FALSE;
  EXPECT_EQ(b->get_SharingEnabled(&shares), S_OK);
  EXPECT_EQ(shares, VARIANT_TRUE);
  CComPtr<INetSharingPublicConnectionCollection> publics;
  ASSERT_EQ(manager_->get_EnumPublicConnections(ICSSC_DEFAULT, &publics), S_OK);
  long count = 0;
  publics->get_Count(&count);
  EXPECT_EQ(count, 1);
  // A second public side replaces the first, as the system allows one.
  EXPECT_EQ(b->EnableSharing(ICSSHARINGTYPE_PUBLIC), S_OK);
  LumetraSharingModel model = LumetraSharingModelState();
  EXPECT_FALSE(model.connections[0].shared);
  EXPECT_TRUE(model.connections[1].shared);
  std::vector<LumetraSharingRecord> records = LumetraSharingTakeRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].call, L"EnableSharing");
  EXPECT_EQ(records[0].guid, kA);
  EXPECT_EQ(records[1].side, 1);
  // A scripted failure changes nothing.
  LumetraSharingSetAnswers({{L"DisableSharing", kB, E_ACCESSDENIED}});
  EXPECT_EQ(b->DisableSharing(), E_ACCESSDENIED);
  EXPECT_TRUE(LumetraSharingModelState().connections[1].shared);
  EXPECT_EQ(b->DisableSharing(), S_OK);
  EXPECT_FALSE(LumetraSharingModelState().connections[1].shared);
}

TEST_F(SharingTest, AStaleMarkFailsTheCallsUntilTheStoreIsRepaired) {
  LumetraHomeNetSetMarks({{kB, true, false}});  // public mark on an unshared connection
  CComPtr<INetSharingConfiguration> a = Configuration(kA);
  EXPECT_EQ(a->EnableSharing(ICSSHARINGTYPE_PUBLIC), kStale);
  EXPECT_EQ(a->EnableSharing(ICSSHARINGTYPE_PRIVATE), S_OK);  // the other side is sound

  CComPtr<IWbemLocator> locator;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             reinterpret_cast<void**>(&locator)),
            S_OK);
  CComPtr<IWbemServices> services;
  EXPECT_EQ(locator->ConnectServer(CComBSTR(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
            WBEM_E_INVALID_NAMESPACE);
  ASSERT_EQ(locator->ConnectServer(CComBSTR(L"ROOT\\Microsoft\\HomeNet"), nullptr, nullptr, nullptr, 0, nullptr,
                                   nullptr, &services),
            S_OK);
  CComPtr<IEnumWbemClassObject> answer;
  EXPECT_EQ(services->ExecQuery(CComBSTR(L"WQL"), CComBSTR(L"SELECT * FROM Win32_Process"), 0, nullptr, &answer),
            WBEM_E_INVALID_QUERY);
  ASSERT_EQ(services->ExecQuery(CComBSTR(L"WQL"),
                                CComBSTR(L"SELECT * FROM HNet_ConnectionProperties WHERE IsIcsPublic = TRUE"),
                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &answer),
            S_OK);
  CComPtr<IWbemClassObject> object;
  ULONG returned = 0;
  ASSERT_EQ(answer->Next(static_cast<long>(WBEM_INFINITE), 1, &object, &returned), S_OK);
  ASSERT_EQ(returned, 1u);
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(object->Get(L"IsIcsPublic", 0, &value, nullptr, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_TRUE);
  value.boolVal = VARIANT_FALSE;
  // Put alone changes only the object; PutInstance writes it back.
  ASSERT_EQ(object->Put(L"IsIcsPublic", 0, &value, 0), S_OK);
  EXPECT_EQ(a->EnableSharing(ICSSHARINGTYPE_PUBLIC), kStale);
  ASSERT_EQ(services->PutInstance(object, WBEM_FLAG_UPDATE_ONLY, nullptr, nullptr), S_OK);
  EXPECT_EQ(a->EnableSharing(ICSSHARINGTYPE_PUBLIC), S_OK);
  CComPtr<IWbemClassObject> none;
  EXPECT_EQ(answer->Next(static_cast<long>(WBEM_INFINITE), 1, &none, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(LumetraHomeNetTakeRecords().size(), 2u);
}

TEST(IcmpEcho, AnswersFromTheReachableListAndWantsRoomForTheReply) {
  LumetraIcmpSetReachable({"192.168.0.1"});
  LumetraIcmpTakeRecords();
  HANDLE icmp = IcmpCreateFile();
  ASSERT_NE(icmp, INVALID_HANDLE_VALUE);
  char data[] = "Data Buffer";
  std::vector<unsigned char> reply(sizeof(ICMP_ECHO_REPLY) + sizeof data + 8);
  // The 40 bytes that fit one reply on a 32-bit build are too few here.
  unsigned char small[40];
  EXPECT_EQ(IcmpSendEcho(icmp, inet_addr("192.168.0.1"), data, sizeof data, nullptr, small, sizeof small, 1000), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(IcmpSendEcho(icmp, inet_addr("192.168.0.1"), data, sizeof data, nullptr, reply.data(),
                         static_cast<DWORD>(reply.size()), 1000),
            1u);
  const auto* answer = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
  EXPECT_EQ(answer->Status, static_cast<ULONG>(IP_SUCCESS));
  EXPECT_EQ(std::string(static_cast<const char*>(answer->Data)), "Data Buffer");
  EXPECT_EQ(IcmpSendEcho(icmp, inet_addr("10.9.8.7"), data, sizeof data, nullptr, reply.data(),
                         static_cast<DWORD>(reply.size()), 1000),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(IP_REQ_TIMED_OUT));
  EXPECT_EQ(IcmpSendEcho(icmp, inet_addr("127.0.0.1"), data, sizeof data, nullptr, reply.data(),
                         static_cast<DWORD>(reply.size()), 1000),
            1u);
  EXPECT_TRUE(IcmpCloseHandle(icmp));
  EXPECT_FALSE(IcmpCloseHandle(icmp));
  std::vector<LumetraIcmpRecord> records = LumetraIcmpTakeRecords();
  ASSERT_EQ(records.size(), 3u);  // the refused one was never sent
  EXPECT_EQ(records[1].destination, "10.9.8.7");
  EXPECT_EQ(records[1].replies, 0u);
  LumetraIcmpSetReachable({});
}

}  // namespace
