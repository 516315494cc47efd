// The bandwidth test of the radio client's start-up and the stream format chosen from its rate.
#include "jukebox/radio/BandwidthCheck.h"

#include "jukebox/radio/Radio.h"
#include "jukebox/radio/StoppableSend.h"
#include "shared/IApp.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/com.h>
#include <win/time.h>

#include <atomic>
#include <stdexcept>

namespace {

const wchar_t* const kBandwidthPath = L"/transcodings/test/64k.bin?h=5d0c9e2f71a48b3605fe17c2d94a8b60";

std::atomic<DWORD> g_deadlineMs{0};  // 0: kDeadlineMs

}  // namespace

CBandwidthCheck::CBandwidthCheck(const std::wstring& address) {
  IXMLHTTPRequestPtr request;
  if (FAILED(request.CreateInstance(CLSID_XMLHTTP))) throw std::runtime_error("CreateInstance(MSXML2::XMLHTTP)");
  try {
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    std::wstring password = settings.FindString(L"settings.radio.requestpassword", L"vexkomtu");
    request->open(L"GET", _bstr_t(address), _variant_t(static_cast<short>(0), VT_I2), _variant_t(L"username"),
                  _variant_t(password.c_str()));
    // the download's rate in real time, whatever a test does with the timers' clock
    lumetra::win32::CStopwatch stopwatch;
    lumetra::IApp* app = lumetra::win32::GetApp();
    if (app) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << L"bandwidth check: " << address << L"\n";
    lumetra::radio::CStoppableSend send;
    // at the start, on the user interface's thread: a request to end stops it
    lumetra::radio::CGuiThreadSend endable(send);
    const DWORD deadline = g_deadlineMs.load();
    send.Send(request, vtMissing, deadline ? deadline : kDeadlineMs);
    if (app) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << L"bandwidth check done: " << address << L"\n";
    LONG status = 0;
    if (FAILED(request->get_status(&status))) throw std::runtime_error("get_status()");
    VARIANT body;
    VariantInit(&body);
    if (FAILED(request->get_responseBody(&body))) throw std::runtime_error("get_responseBody()");
    _variant_t owned(body, false);
    double bytes = 0.0;
    if ((owned.vt & VT_ARRAY) && owned.parray) {
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(owned.parray, 1, &lower);
      SafeArrayGetUBound(owned.parray, 1, &upper);
      bytes = static_cast<double>(upper - lower + 1);
    }
    m_kbps = lumetra::radio::MeasuredKbps(bytes, static_cast<DWORD>(stopwatch.elapsed() * 1000));
  } catch (const _com_error& e) {
    // No network, no such host or past the deadline: the rate stays 0.0 and the choice falls to
    // the high format.
    (void)e.Description();
    m_kbps = 0.0;
  }
}

double CBandwidthCheck::GetBandwidth() { return m_kbps; }

void CBandwidthCheck::SetDeadline(DWORD ms) { g_deadlineMs = ms; }

namespace lumetra::radio {

double MeasuredKbps(double bytes, DWORD elapsedMs) { return bytes * 8.0 / static_cast<double>(elapsedMs); }

std::wstring ChooseStreamFormat(double kbps, const StreamFormats& formats) {
  if (kbps > formats.high || kbps == 0.0) return formats.highFormat;
  if (kbps > formats.medium) return formats.mediumFormat;
  return formats.lowFormat;
}

}  // namespace lumetra::radio

namespace lumetra {

std::wstring CRadio::GetBandwidthAddress() {
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  const std::wstring host = settings.FindString(L"settings.radio.bandwidth.host", kContentHost);
  // The content host serves the test file over plain HTTP; a test pointed at the service's own
  // host speaks the service's scheme, or it would send plain HTTP to a TLS port and measure
  // nothing.
  std::wstring scheme = L"http";
  const std::wstring domain = settings.FindString(L"DOMAIN", IsDebuggerPresent() ? kDevWebHost : kWebHost);
  if (lumetra::str::Compare(host, domain, true) == 0) scheme = settings.FindString(L"PROTOCOL", L"https");
  return scheme + L"://" + host + kBandwidthPath;
}

// Under the lock, at the end of the construction.
void CRadio::ChooseStreamFormat() {
  const double bw = m_bandwidth.GetBandwidth();
  lumetra::settings::CUserSettings user;
  lumetra::radio::StreamFormats formats;
  formats.high = user.FindReal(L"settings.radio.bandwidth.high", formats.high);
  formats.medium = user.FindReal(L"settings.radio.bandwidth.medium", formats.medium);
  formats.highFormat = user.FindString(L"settings.radio.format.high", formats.highFormat);
  formats.mediumFormat = user.FindString(L"settings.radio.format.medium", formats.mediumFormat);
  formats.lowFormat = user.FindString(L"settings.radio.format.low", formats.lowFormat);
  m_format = lumetra::radio::ChooseStreamFormat(bw, formats);
  using lumetra::str::ToStr;
  Diag(L"bw high:    " + ToStr(formats.high));
  Diag(L"bw medium:  " + ToStr(formats.medium));
  Diag(L"bw check:   " + ToStr(bw));
  Diag(L"fmt high:   " + formats.highFormat);
  Diag(L"fmt medium: " + formats.mediumFormat);
  Diag(L"fmt low:    " + formats.lowFormat);
  Diag(L"fmt radio:  " + m_format);

  QueueQosEvent(L"Bandwidth", {{L"kbps", ToStr(bw)}, {L"format", m_format}});
}

std::wstring CRadio::GetFormat() {
  lumetra::thread::CLock lock(m_lock);
  return m_formatOverride.empty() ? m_format : m_formatOverride;
}

void CRadio::SetFormat(const std::wstring& format) {
  lumetra::thread::CLock lock(m_lock);
  m_format = format;
}

std::wstring CRadio::GetBandwidthString() { return lumetra::str::ToStr(m_bandwidth.GetBandwidth()) + L" kbps"; }

}  // namespace lumetra
