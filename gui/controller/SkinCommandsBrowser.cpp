// The skin's browser and application commands: the service page's own navigation, the named
// browsers a skin makes for its panels, addresses opened in the desktop's web browser, the idle
// stop and the task manager's cancel.
#include "gui/controller/Gui.h"

#include "browser/IBrowser.h"
#include "gui/controller/SkinCommandBag.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.net.h"

#include <cstdint>

namespace lumetra {

using lumetra::skinbag::Text;

// These five only pass a message on to the service page. The message name is not always the
// command's name: BrowserStations sends "RadioHome" and BrowserPortable sends "PortableHome".
void CGui::BrowserBack(GuiLib::CPropBag&) { SendPageMessage(L"Back"); }
void CGui::BrowserNext(GuiLib::CPropBag&) { SendPageMessage(L"Next"); }
void CGui::BrowserPresets(GuiLib::CPropBag&) { SendPageMessage(L"Presets"); }
void CGui::BrowserStations(GuiLib::CPropBag&) { SendPageMessage(L"RadioHome"); }
void CGui::BrowserPortable(GuiLib::CPropBag&) { SendPageMessage(L"PortableHome"); }

// The skin's "context" attribute travels to the page as the "action" parameter. Without it the
// page is asked for "unlimitedSkipping".
void CGui::BrowserUpgrade(GuiLib::CPropBag& bag) {
  SendPageMessage(L"OnPremiumActionRequest", {{L"action", Text(bag, L"context", L"unlimitedSkipping")}});
}

// Uses find, not the subscript operator, so asking for an unknown name adds no empty entry to the
// map. An unknown name gives null.
IBrowser* CGui::GetNamedBrowser(const std::wstring& name) const {
  auto it = m_namedBrowsers.find(name);
  return it == m_namedBrowsers.end() ? nullptr : it->second;
}

void CGui::BrowserCreate(GuiLib::CPropBag& bag) {
  std::wstring name = Text(bag, L"name");
  if (m_namedBrowsers.count(name)) return;  // the first browser of a name stays
  if (m_namedBrowsers.size() >= kMaxNamedBrowsers) {
    // each is a thread and an embedded page: a skin that makes them on and on is refused
    LUMETRA_THROW_MSG_IN("CGui::BrowserCreate", L"BrowserCreate refused: the skin holds " +
                                                    std::to_wstring(kMaxNamedBrowsers) + L" browsers already.");
  }
  // The skin passes the parent window as a 32-bit number. Windows keeps handles to 32 significant
  // bits even in 64-bit programs, so widening it through intptr_t below gives the handle back.
  int32_t window = 0;
  bag.GetInt(L"hwnd", window);
  IBrowser* browser = lumetra::factory::CreateBrowser(m_app);
  // Nothing is stored when the factory gives no browser, so the map holds no null pointers and the
  // name stays free for another try.
  if (!browser) return;
  browser->Create(reinterpret_cast<HWND>(static_cast<intptr_t>(window)), Text(bag, L"url"));
  m_namedBrowsers[name] = browser;
}

// The browser goes back to the factory that made it before its entry is erased. Erasing also frees
// the name and one place under kMaxNamedBrowsers, so BrowserCreate can use both again. An unknown
// name does nothing.
void CGui::BrowserDestroy(GuiLib::CPropBag& bag) {
  auto it = m_namedBrowsers.find(Text(bag, L"name"));
  if (it == m_namedBrowsers.end()) return;
  lumetra::factory::DestroyBrowser(it->second);
  m_namedBrowsers.erase(it);
}

// Reaches only the browsers made by BrowserCreate. The service page's own browser is m_browser,
// which BrowserLaunch uses when "internal" is set.
void CGui::BrowserNavigate(GuiLib::CPropBag& bag) {
  if (IBrowser* browser = GetNamedBrowser(Text(bag, L"name"))) browser->Navigate(Text(bag, L"url"));
}

void CGui::BrowserLaunch(GuiLib::CPropBag& bag) {
  std::wstring url;
  // The company page stands in only when the bag has no "url" at all. Without m_app the address is
  // then empty.
  if (!bag.GetString(L"url", url)) url = m_app ? m_app->GetURL(L"url.companypage") : L"";
  bool internal = false;
  // Read by the bag's own GetBool and not by skinbag::Bool, so the bag's rule decides what counts
  // as true here.
  bag.GetBool(L"internal", internal);
  if (internal) {
    // An internal address is dropped when there is no service page browser. It does not fall
    // through to the desktop's browser.
    if (m_browser) m_browser->Navigate(url);
    return;
  }
  lumetra::net::LaunchBrowser(url);
}

// Queues the stop as a GUI command, so playback is not stopped inside the skin's call.
void CGui::GuiIdleTimeout(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandStop(this)); }

void CGui::Help(GuiLib::CPropBag&) {
  if (m_app) lumetra::net::LaunchBrowser(m_app->GetURL(L"url.helpindex"));
}

void CGui::HelpAbout(GuiLib::CPropBag&) {}

void CGui::Survey(GuiLib::CPropBag&) {
  if (m_app) lumetra::net::LaunchBrowser(m_app->GetURL(L"url.survey"));
}

// The status is posted even when there is no job manager, so the skin gets an answer to each
// cancel.
void CGui::TaskManagerCancel(GuiLib::CPropBag&) {
  if (m_jobMgr) m_jobMgr->CancelFirst();
  PostJobStatus();
}

void CGui::NavButtonChanging(GuiLib::CPropBag&) {}

// BuildSkinCommandTable calls this after clearing the table. Each name must be unique across all
// families, because AddSkinCommands throws on a name that is already there. A new handler needs a
// row here or the skin cannot reach it.
void CGui::AddBrowserSkinCommands() {
  AddSkinCommands({
      {L"BrowserBack", &CGui::BrowserBack},
      {L"BrowserCreate", &CGui::BrowserCreate},
      {L"BrowserDestroy", &CGui::BrowserDestroy},
      {L"BrowserLaunch", &CGui::BrowserLaunch},
      {L"BrowserNavigate", &CGui::BrowserNavigate},
      {L"BrowserNext", &CGui::BrowserNext},
      {L"BrowserPresets", &CGui::BrowserPresets},
      {L"BrowserStations", &CGui::BrowserStations},
      {L"BrowserUpgrade", &CGui::BrowserUpgrade},
      {L"BrowserPortable", &CGui::BrowserPortable},
      {L"GuiIdleTimeout", &CGui::GuiIdleTimeout},
      {L"Help", &CGui::Help},
      {L"HelpAbout", &CGui::HelpAbout},
      {L"Survey", &CGui::Survey},
      {L"TaskManagerCancel", &CGui::TaskManagerCancel},
      {L"NavButtonChanging", &CGui::NavButtonChanging},
  });
}

}  // namespace lumetra
