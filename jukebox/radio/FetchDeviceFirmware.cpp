// The firmware task: the firmwareupgrade call for the image's address, the image downloaded
// with the firmware credentials, and OnFirmwareReady with the bytes or (null, 0).
#include "jukebox/radio/FetchDeviceFirmware.h"

#include "jukebox/radio/Radio.h"
#include "jukebox/radio/RadioInternal.h"
#include "jukebox/radio/RadioRequest.h"
#include "jukebox/radio/RadioUtil.h"
#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.logger.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/com.h>
#include <win/wininet.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumetra {

using lumetra::radio::internal::Find;

namespace {

const char* const kRun = "lumetra::CFetchDeviceFirmware::Run";

// The raw pointer arrives with a reference already counted; false makes the smart pointer take
// that one over instead of adding another. It is wrapped before the check so that the throw
// releases it too.
IXMLDOMNodeListPtr Children(IXMLDOMNode* node) {
  IXMLDOMNodeList* children = nullptr;
  HRESULT hr = node->get_childNodes(&children);
  IXMLDOMNodeListPtr owned(children, false);
  if (FAILED(hr) || !owned) LUMETRA_THROW_HR_IN(kRun, hr, L"get child nodes failed.");
  return owned;
}

// Null past the end of the list.
IXMLDOMNodePtr Child(IXMLDOMNodeList* list, LONG index) {
  IXMLDOMNode* node = nullptr;
  HRESULT hr = list->get_item(index, &node);
  IXMLDOMNodePtr owned(node, false);
  // An index past the end gives S_FALSE, which FAILED lets through, so the caller has to test the
  // result for null.
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(kRun, hr, L"get item failed.");
  return owned;
}

}  // namespace

CFetchDeviceFirmware::CFetchDeviceFirmware(IApp* app, CRadio* radio, const std::wstring& address)
    : CDownloadTask(L"fetch.devicefirmware"), m_app(app), m_radio(radio), m_address(address) {
  // Comes last and in this constructor, not the base's: the new thread calls the virtual Download,
  // which reads the members set above.
  Resume();
}

CFetchDeviceFirmware::~CFetchDeviceFirmware() { End(); }

std::wstring CFetchDeviceFirmware::ImageAddress(const std::wstring& url) {
  // Without this check the unsigned subtraction below would wrap for a short or empty url. With
  // "player.bin", 10 characters, the first 6 are kept and the result is "player-full.bin".
  if (url.size() < 4) throw std::out_of_range("the firmware url is too short.");
  return url.substr(0, url.size() - 4) + L"-full.bin";
}

unsigned char* CFetchDeviceFirmware::DownloadImage(const std::wstring& imageAddress, int& count) {
  // Stays 0 on each throw below, so a failed download is reported as (null, 0).
  count = 0;
  IXMLHTTPRequestPtr request;
  HRESULT hr = request.CreateInstance(CLSID_XMLHTTP);
  if (FAILED(hr)) _com_issue_error(hr);
  // Zero means not asynchronous: the reply can be read as soon as the send returns.
  _variant_t async(static_cast<short>(0), VT_I2);
  // The firmware credentials are the service's: they go only to its hosts, and only where they
  // cannot be read on the way.
  if (m_radio->MaySendCredentials(imageAddress)) {
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    const std::wstring user = settings.FindString(L"firmware.username", L"pkgfetchuser");
    const std::wstring password = settings.FindString(L"firmware.password", L"q7vd2xkp");
    request->open(L"POST", _bstr_t(imageAddress), async, _variant_t(user.c_str()), _variant_t(password.c_str()));
  } else {
    m_radio->Diag(L"CFetchDeviceFirmware(): no firmware credentials for an address outside the service or not secure.");
    request->open(L"POST", _bstr_t(imageAddress), async);
  }
  m_radio->Diag(L"API: Sending request for device firmware.");
  lumetra::win32::CStopwatch stopwatch;
  // The POST carries no body. Going through Sender lets Abort end it from another thread.
  Sender().Send(request, vtMissing, 0);
  m_radio->Diag(L"API: Returned from sending request for device firmware.");
  if (m_app)
    m_app->GetLogStream(IApp::LOGGER_PERF) << stopwatch.elapsed() << L" secs to make device firmware fetch call\n";
  // Keeps the reply's bytes accessible until this function returns, which is why the image is
  // copied out below instead of being handed on by pointer.
  lumetra::radio::CDownloadReply reply(request, kRun);
  if (m_app) m_app->GetLogStream(IApp::LOGGER_PERF) << stopwatch.elapsed() << L" secs to get device firmware data.\n";
  // An error page is no image: a device given one would be written with it.
  if (reply.Status() != HTTP_STATUS_OK)
    LUMETRA_THROW_CODE_IN(kRun, reply.Status(),
                          L"the firmware image download failed: status " + std::to_wstring(reply.Status()) + L".");
  // The status is known to be 200 here, so this catches an empty body.
  if (!reply.Brought()) LUMETRA_THROW_MSG_IN(kRun, L"the firmware image download gave no image.");
  const size_t n = reply.Size();
  // The handlers get the length as an int, so a body above 0x7fffffff bytes is refused in the same
  // way as a failed allocation. The block comes from calloc because whoever ends up with it
  // releases it with free.
  unsigned char* image = n <= 0x7fffffff ? static_cast<unsigned char*>(std::calloc(n, 1)) : nullptr;
  if (!image) LUMETRA_THROW_MSG_IN(kRun, L"no memory for the firmware image.");
  std::memcpy(image, reply.Data(), n);
  count = static_cast<int>(n);
  return image;
}

// Asks the service for the image's url, downloads the image and raises OnFirmwareReady. What fails
// inside the try block is logged and swallowed, so the event is still raised and a waiting handler
// learns of the failure. A null radio throws before that, as there is no client to raise the event
// on.
void CFetchDeviceFirmware::Download() {
  lumetra::logger::CScopeTrace trace(L"CFetchDeviceFirmware(): ", L"call complete.", true);
  if (!m_radio) LUMETRA_THROW_MSG_IN(kRun, L"bad radio ptr.");
  // Declared outside the try block because the raise after the handlers needs both; they keep null
  // and 0 unless DownloadImage returns.
  unsigned char* image = nullptr;
  int count = 0;
  try {
    CXmlNode body;
    // Both player reads take this task's sender, so an Abort during them stops the fetch before
    // the service is asked.
    body.SetName(L"Request")
        .SetAttribute(L"acct", m_radio->GetAccountID())
        .SetAttribute(L"sn", m_radio->ReadPlayer(L"GetDeviceId", L"sn", &Sender()))
        .SetAttribute(L"firmware", L"1.0.0")
        .SetAttribute(L"model", m_radio->ReadPlayer(L"GetDeviceModel", L"model", &Sender()));
    std::wstring text;
    body.GetDocumentString(text, L"", L"", false);
    if (m_app && m_app->IsVerboseLogging()) m_radio->Diag(L"CRadio::GetDeviceFirmwareFile() " + text);

    CRadioRequest request(L"FirmwareUpgrade", m_radio, m_address, L"POST", text, L"", true, true, &Sender());
    // The element after the declaration; its first child carries the url. Names are not checked.
    if (!request.m_document) _com_issue_error(E_POINTER);
    // In a reply that starts with an XML declaration, node 0 is the declaration and node 1 the
    // root element. A reply with a single top-level node gives null here and ends in the
    // _com_error handler.
    IXMLDOMNodePtr imageNode = Child(Children(request.m_document), 1);
    if (!imageNode) _com_issue_error(E_POINTER);
    imageNode = Child(Children(imageNode), 0);
    std::map<std::wstring, std::wstring> attributes;
    GetAttributes(attributes, imageNode);
    // The url is turned into the image's address first; one that is too short throws there, before
    // any image request is made.
    image = DownloadImage(ImageAddress(Find(attributes, L"url")), count);
  } catch (const lumetra::err::CException& e) {
    m_radio->Diag(L"exception occured in device firmware fetch");
    m_radio->Diag(e.GetErrorCodeString());
  } catch (const _com_error&) {
    if (Sender().Stopped())
      m_radio->Diag(L"the device firmware fetch was stopped");
    else
      m_radio->Diag(L"the server that provides the device firmware is down");
  } catch (const std::exception& e) {
    // Takes standard exceptions, such as the out_of_range from ImageAddress. _com_error does not
    // derive from std::exception and so has its own handler above.
    m_radio->Diag(L"the server that provides the device firmware is down");
    m_radio->Diag(L"the firmware reply is not usable: " + lumetra::str::ConvertA2W(e.what(), CP_ACP));
  } catch (...) {
    m_radio->Diag(L"the server that provides the device firmware is down");
  }
  // The image belongs to the handler that takes it; with nobody to take it, it goes here.
  if (m_radio->OnFirmwareReady.Raise(image, count) == 0) std::free(image);
}

}  // namespace lumetra
