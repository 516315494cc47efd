// The shutdown: the skin's "GuiShutdown" asks about pending jobs and hides the window on the
// GUI thread; the "shutdown" thread cancels the jobs; back on the GUI thread the state is saved,
// the skin told and the message loop ended. Whatever fails on the way, the loop ends.
#include "gui/controller/Gui.h"

#include "gui/controller/GuiCommands.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "gui/jobs/JobMgr.h"
#include "shared/IPlayer.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/cursor.h>
#include <win/window.h>

namespace lumetra {
namespace {

// Runs one step; a failure is logged and the sequence goes on.
template <typename Step>
void Guarded(CGui* gui, const wchar_t* what, Step step) {
  try {
    step();
  } catch (const lumetra::err::CException& e) {
    gui->Log(std::wstring(L"shutdown: ") + what + L" failed: " + e.GetErrorString());
  } catch (const std::exception& e) {
    gui->Log(std::wstring(L"shutdown: ") + what + L" failed: " + lumetra::str::ConvertUTF82W(e.what()));
  } catch (...) {
    gui->Log(std::wstring(L"shutdown: ") + what + L" failed.");
  }
}

}  // namespace

bool CGui::IsShuttingDown() {
  lumetra::thread::CLock hold(m_shutdownLock);
  return m_shutdownTask != nullptr;
}

void CGui::GuiShutdown(GuiLib::CPropBag& bag) { StartShutdown(bag, true); }

void CGui::EndOnRequest() {
  // Whoever asked from outside cannot answer the question about pending jobs: they are
  // cancelled, as a yes would.
  GuiLib::CPropBag bag;
  StartShutdown(bag, false);
}

void CGui::StartShutdown(GuiLib::CPropBag& bag, bool ask) {
  lumetra::thread::CLock hold(m_shutdownLock);
  if (m_shutdownTask) return;
  Log(L"Shutting Down...");
  GuiLib::IDatabaseControlFeeder* tasks = GetFeeder(kTaskList);
  // Until the task list has its feeder, the job manager itself tells whether jobs are pending.
  int pending = tasks ? tasks->GetRowCount() : (m_jobMgr ? m_jobMgr->GetTotals(nullptr, nullptr, nullptr, nullptr) : 0);
  if (pending > 0 && ask) {
    Log(L"Showing Shutdown Dialog - Pending Jobs");
    GuiLib::CPropBag dialog;
    dialog.SetString(L"fire.event", L"Dialog");
    dialog.SetString(L"id", L"PendingJobsShutdown");
    ShowDialog(dialog);
    const std::wstring* answer = dialog.GetStringPtr(L"return.value");
    if (answer && *answer != L"T") {
      Log(L"User chose not to close application.");
      return;
    }
    // a request to end that came while the question was open has started the shutdown
    if (m_shutdownTask) return;
  }
  GuiLib::CPropBag hide;
  hide.SetString(L"send.to", L"JukeboxWindow");
  hide.SetString(L"hidden", L"T");
  if (m_skin) m_skin->GetApp()->SendAction(L"JukeboxWindow", hide);
  GuiLib::CPropBag shuttingDown;
  shuttingDown.SetString(L"fire.event", L"OnShuttingDown");
  SendSkinAction(shuttingDown);
  {
    std::lock_guard<std::mutex> timer(m_jobTimerLock);
    if (m_jobTimer && m_window) KillTimer(m_window, kJobTimerId);
    m_jobTimer = 0;
  }
  Log(L"Initiating Shutdown Sequence");
  m_shutdownBag = bag;
  m_shutdownStarted = true;
  m_shutdownTask = std::make_unique<CShutdownTask>(this, bag);
}

void CGui::RunShutdownTask(GuiLib::CPropBag& bag) {
  // The last stage is posted whatever the cancel meets: the window is already hidden.
  Guarded(this, L"cancel all jobs", [this] {
    Log(L"cancel all jobs.");
    if (m_jobMgr) m_jobMgr->CancelAll();
  });
  // A notification passes a full queue and comes before the commands queued there.
  if (!m_window || !SendNotifyMessageW(m_window, kShutdownStageMessage, 0, 0))
    AddGuiCommand(new lumetra::cmd::CCommandShutdown(this, bag));
}

void CGui::RunShutdownStage() {
  if (!m_shutdownStarted || m_shutdownStageRun) return;
  m_shutdownStageRun = true;
  InternalShutdown(m_shutdownBag);
}

void CGui::InternalShutdown(GuiLib::CPropBag& bag) {
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  IPlayer* player = GetPlayer();
  Guarded(this, L"stop station", [&] {
    Log(L"stop station.");
    if (player) player->ReportStationChange();
  });
  Guarded(this, L"stop", [&] {
    Log(L"internal shutdown.");
    if (player) player->Stop();
  });
  Guarded(this, L"save the default playlist", [&] {
    Log(L"saving default playlist");
    PlaylistSaveDefault(bag);
  });
  Guarded(this, L"save the settings", [&] {
    lumetra::settings::CUserSettings settings;
    settings.SetString(L"PlayMode", IsRadioMode() ? L"radio" : L"local");
    settings.SetInt(L"CurrentTrackIndex", player ? player->GetCurrentIndex() : -1);
    settings.SetString(L"RadioStationName", GetStationName().c_str());
    settings.SetString(L"RadioStationID", GetStationId().c_str());
    settings.SetString(L"RadioStationPreset", GetStationPreset().c_str());
  });
  Guarded(this, L"the shutdown complete event", [&] {
    Log(L"firing shutdown complete event.");
    GuiLib::CPropBag complete;
    complete.SetString(L"fire.event", L"OnShutdownComplete");
    SendSkinAction(complete);
  });
  SetCursor(previous);
  Log(L"posting quit message.");
  if (!m_window || !PostMessageW(m_window, RegisterWindowMessageW(kShutdownMessageName), 0, 0)) PostQuitMessage(0);
}

void CGui::AddShutdownSkinCommands() { AddSkinCommands({{L"GuiShutdown", &CGui::GuiShutdown}}); }

}  // namespace lumetra
