// Player registration against the fake service: the requests as sent, the serial number, model
// and capacity read from the replies, and a table of failure replies for each operation.
#include "testing/RadioFixture.h"

namespace lumetra::testing::radio {
namespace {

// Each getter asks the service anew, so three calls must leave three GETs. Clearing the log first
// keeps the sign-in traffic out of that count.
TEST_F(RadioTest, RegisteredPlayerIsReadAndWritten) {
  CRadio& radio = SignedIn();
  fake_.Server().ClearRequests();
  EXPECT_EQ(radio.GetDeviceId(), L"SN-0001");
  EXPECT_EQ(radio.GetDeviceModel(), L"X-8");
  EXPECT_EQ(radio.GetDeviceCapacity(), 40);
  auto gets = fake_.Requests(FakeRadioService::kGetPlayerSn);
  ASSERT_EQ(gets.size(), 3u);
  for (const FakeRadioRequest& get : gets) {
    EXPECT_EQ(get.raw.method, "GET");
    EXPECT_EQ(get.raw.target, std::string(FakeRadioService::kGetPlayerSn) + "1234");
    // The session token goes in its own header, and the account number 1234 ends the path.
    EXPECT_EQ(get.raw.Header("qorv-authorization"), "tok-1");
  }
  EXPECT_EQ(app_.CountDiag(L"CRadio::GetDeviceId() response: <?xml"), 1u);
  EXPECT_EQ(app_.CountDiag(L"CRadio::GetDeviceModel() response: "), 1u);
  EXPECT_EQ(app_.CountDiag(L"CRadio::GetDeviceCapacity() response: "), 1u);

  // The serial number travels as one path segment; the answer is what the service then holds.
  fake_.Server().ClearRequests();
  EXPECT_EQ(radio.SetDeviceId(L"SN 9/x"), L"SN 9/x");
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw.method, "GET");
  // The space becomes %20 and the slash %2F. An unescaped slash would split the number into two
  // path segments.
  EXPECT_EQ(requests[0].raw.target, std::string(FakeRadioService::kSetPlayerSn) + "1234/SN%209%2Fx");
  // The value returned by the setter comes from this second request, which reads the registration
  // back.
  EXPECT_EQ(requests[1].raw.path, std::string(FakeRadioService::kGetPlayerSn) + "1234");
  EXPECT_EQ(app_.CountDiag(L"CRadio::SetDeviceId() response: "), 1u);
  EXPECT_EQ(fake_.PlayerSerialNumber(), "SN 9/x");

  // A serial number the service refuses: the one registered before comes back.
  EXPECT_EQ(radio.SetDeviceId(L"bad-1"), L"SN 9/x");
  EXPECT_EQ(app_.Qos().size(), 1u);  // the Bandwidth event only: the refusal is the service's answer
}

// The capacity hangs on the number in the model: 8 and up gives 40, 4 to 7 gives 25, and 2 or no
// number gives 15. The odd rows pin the parsing: a space or plus sign before the digits is
// accepted, "X--9" counts as negative and gives 15, and a number too large for 32 bits still gives
// 40.
TEST_F(RadioTest, CapacityFromTheModel) {
  struct Row {
    const char* model;
    int capacity;
  };
  const Row rows[] = {{"X-8", 40},  {"X-16", 40}, {"X-4", 25},  {"X-7", 25}, {"X-2", 15}, {"8", 40},
                      {"X- 5", 25}, {"X-+9", 40}, {"X--9", 15}, {"X-", 15},  {"Y", 15},   {"X-99999999999", 40}};
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    // Changing the model under the same client works only because the capacity is read from the
    // service on each call.
    fake_.SetPlayer("SN", row.model);
    EXPECT_EQ(radio.GetDeviceCapacity(), row.capacity);
  }
}

TEST_F(RadioTest, PlayerRegistrationFailures) {
  // The declaration heads the first two bodies, so what makes them fail is their shape.
  const std::string d = FakeRadioService::Declaration();
  HttpReply closed;
  closed.closeWithoutReply = true;
  struct Row {
    const char* label;
    // The 401 row needs two replies, the second for the retry after the token renewal.
    std::vector<HttpReply> replies;
    // The first three rows arrive with status 200 and merely can't be read, so they give the
    // failed value without an event. A lost connection has no status and is reported as code 0.
    std::wstring qos;  // "" none; else the event's text after its name
    bool reauth;
  };
  const Row rows[] = {
      {"two children", {HttpReply::Xml(d + "<Player><sn>SN-7</sn><model>X-8</model></Player>")}, L"", false},
      {"childless", {HttpReply::Xml(d + "<sn>SN-7</sn>")}, L"", false},
      {"not XML", {HttpReply::Text(200, "<sn>SN-7</sn")}, L"", false},
      {"404",
       {HttpReply::Xml(FakeRadioService::StatusReply(404, "fail"), 404)},
       L"<attribute name=\"code\" value=\"404\"/><attribute name=\"message\" value=\"404: station exhausted.\"/>",
       false},
      {"two 401",
       {HttpReply::Xml(FakeRadioService::StatusReply(401, "fail"), 401),
        HttpReply::Xml(FakeRadioService::StatusReply(401, "fail"), 401)},
       L"<attribute name=\"code\" value=\"401\"/><attribute name=\"message\" value=\"401: reauthorization needed.\"/>",
       true},
      {"connection closed",
       {closed},
       L"<attribute name=\"code\" value=\"0\"/><attribute name=\"message\" value=\"call to get_responseXML() "
       L"failed.\"/>",
       false},
  };
  struct Op {
    const wchar_t* name;
    std::function<std::wstring(CRadio&)> call;
    // A failed read leaves no model to parse, so the capacity falls to 15, the same as for "Y"
    // above. A caller can't tell that failure from a small model.
    std::wstring failed;
  };
  const Op ops[] = {
      {L"GetDeviceId", [](CRadio& r) { return r.GetDeviceId(); }, L""},
      {L"GetDeviceModel", [](CRadio& r) { return r.GetDeviceModel(); }, L""},
      {L"GetDeviceCapacity", [](CRadio& r) { return std::to_wstring(r.GetDeviceCapacity()); }, L"15"},
  };
  CRadio& radio = SignedIn();
  int reauth = 0;
  radio.OnReauthNeeded.Hook([&] { ++reauth; });
  for (const Op& op : ops) {
    for (const Row& row : rows) {
      SCOPED_TRACE(N(op.name) + ": " + row.label);
      // The hook stays on the one client for all rows, so the count starts again for each.
      reauth = 0;
      for (const HttpReply& reply : row.replies) fake_.Queue(FakeRadioService::kGetPlayerSn, reply);
      app_.Clear();
      std::wstring result;
      // Failures must come back as values: an exception escaping the call would make this text
      // non-empty.
      EXPECT_EQ(Thrown([&] { result = op.call(radio); }), "");
      EXPECT_EQ(result, op.failed);
      EXPECT_EQ(reauth, row.reauth ? 1 : 0);
      auto qos = app_.Qos();
      // The event carries the name of the operation called, so a failed capacity read is reported
      // as GetDeviceCapacity though it is the model that is fetched.
      const std::wstring prefix = L"<event name=\"" + std::wstring(op.name) + L"\">";
      if (row.qos.empty()) {
        EXPECT_TRUE(qos.empty());
      } else {
        // Stops the test here, since back() on an empty list is undefined. Only the last event is
        // compared, so others may come before it.
        ASSERT_FALSE(qos.empty());
        EXPECT_EQ(qos.back(), prefix + row.qos + L"</event>");
      }
    }
  }

  // Setting: a failed registration request gives the empty text and asks nothing more.
  fake_.Queue(FakeRadioService::kSetPlayerSn, HttpReply::Xml(FakeRadioService::StatusReply(403, "fail"), 403));
  app_.Clear();
  fake_.Server().ClearRequests();
  // Unlike "bad-1" above, where the old number comes back, the request itself fails here with a
  // 403.
  EXPECT_EQ(radio.SetDeviceId(L"SN-9"), L"");
  EXPECT_EQ(fake_.Requests(FakeRadioService::kGetPlayerSn).size(), 0u);
  EXPECT_EQ(app_.Qos().back(),
            L"<event name=\"SetDeviceId\"><attribute name=\"code\" value=\"403\"/><attribute name=\"message\" "
            L"value=\"403: illegal skipping response.\"/></event>");
}

}  // namespace
}  // namespace lumetra::testing::radio
