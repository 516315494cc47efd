// CWMPRemoteHost: the remote-hosting answers and the generated player skin, a file of the
// host's own in the user's runtime folder.
#include "player/WMPRemoteHost.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.win32.h"

#include <win/file.h>
#include <win/window.h>

namespace lumetra {
namespace {

HRESULT AnswerText(BSTR* out, const wchar_t* text) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return S_OK;
}

}  // namespace

CWMPRemoteHost::~CWMPRemoteHost() {
  if (m_scriptable) {
    m_scriptable->SetHost(nullptr);  // the control may still hold it
    m_scriptable->Release();
  }
  if (!m_skinPath.empty()) file::DeleteFileW(m_skinPath);
}

HRESULT CWMPRemoteHost::QueryService(REFGUID, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  return _InternalQueryInterface(iid, object);
}

HRESULT CWMPRemoteHost::GetServiceType(BSTR* type) { return AnswerText(type, L"Local"); }

HRESULT CWMPRemoteHost::GetApplicationName(BSTR* name) { return AnswerText(name, L"lumetra.jukebox"); }

HRESULT CWMPRemoteHost::GetScriptableObject(BSTR* name, IDispatch** object) {
  if (!object) return E_POINTER;
  if (name) *name = SysAllocString(L"wmphost");
  if (!m_scriptable) {
    m_scriptable = new CWMPScriptableObject(this);
    m_scriptable->AddRef();
  }
  m_scriptable->AddRef();
  *object = m_scriptable;
  return S_OK;
}

HRESULT CWMPRemoteHost::GetCustomUIMode(BSTR* file) {
  if (!file) return E_POINTER;
  *file = nullptr;
  std::wstring path;
  try {
    std::wstring text = GetSkinAsString();
    if (m_skinPath.empty()) {
      // in the user's own folder, under a name no other file has: the temporary folder is
      // every user's, and a file of a fixed name there may be another's
      std::wstring folder = file::GetRuntimeDir();
      wchar_t name[MAX_PATH + 1] = {};
      if (GetTempFileNameW(folder.c_str(), L"wmpskin", 0, name) == 0)
        LUMETRA_THROW_MSG_IN("CWMPRemoteHost::GetCustomUIMode", win32::FormatLastError(GetLastError()));
      m_skinPath = name;
    }
    path = m_skinPath;
    file::StringToFile(text, path, true, true);
  } catch (const err::CException& e) {
    // a COM method answers with a code; the exception has logged the failure already
    return e.GetErrorCodeHresult() ? e.GetErrorCodeHresult() : E_FAIL;
  }
  std::wstring answer = L"file://" + path;
  *file = SysAllocString(answer.c_str());
  return *file ? S_OK : E_POINTER;
}

std::wstring CWMPRemoteHost::GetSkinAsString() {
  long w = 0, h = 0;
  if (m_hostWindow) {
    RECT r{};
    if (!GetWindowRect(m_hostWindow, &r))
      LUMETRA_THROW_MSG_IN("CWMPRemoteHost::GetSkinAsString", win32::FormatLastError(GetLastError()));
    w = r.right - r.left;
    h = r.bottom - r.top;
  }
  std::wstring W = std::to_wstring(w), H = std::to_wstring(h);
  std::wstring s;
  s += L"<THEME version=\"1.0\">\n";
  s += L"  <VIEW width=\"" + W + L"\" height=\"" + H + L"\"\n";
  s += L"    backgroundColor=\"black\" ";
  s += L"    onload=\"";
  s += L"        wmphost.SetEffectsDispatch(viz);";
  s += L"        wmphost.SetEqualizerSettingsDispatch(eqs);";
  s += L"        wmphost.SetVideoDispatch(vid);";
  s += L"        wmphost.SetVideoSettingsDispatch(vst)\"";
  s += L"  >\n";
  s += L"\n";
  s += L"    <PLAYER></PLAYER>\n";
  s += L"\n";
  s += L"    <EFFECTS id=\"viz\" allowAll=\"true\" top=\"0\" left=\"0\" width=\"" + W + L"\" height=\"" + H +
       L"\" windowed=\"true\" visible=\"true\"/>\n";
  s += L"    <EQUALIZERSETTINGS id=\"eqs\" crossFade=\"true\" crossFadeWindow=\"400\" enhancedAudio=\"false\" "
       L"normalization=\"true\"/>\n";
  s += L"    <VIDEO id=\"vid\" backgroundColor=\"black\" top=\"0\" left=\"0\" width=\"" + W + L"\" height=\"" + H +
       L"\" visible=\"true\" stretchToFit=\"false\"/>\n";
  s += L"    <VIDEOSETTINGS id=\"vst\" />\n";
  s += L"  </VIEW>\n";
  s += L"</THEME>\n";
  return s;
}

}  // namespace lumetra
