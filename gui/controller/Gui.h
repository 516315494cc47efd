// The user interface behind lumetra::IGui: a hidden main window of class "GuiLibWindowClass",
// the "gui" command queue, and the message loop of the GUI thread.
#pragma once

#include "gui/jobs/IJobHost.h"
#include "shared/IGui.h"
#include "shared/IRadio.h"

#include <win/window.h>

#include <memory>
#include <mutex>
#include <string>

namespace lumetra {

class CJob;
class CJobMgr;

class CGui : public IGui, public IJobHost {
public:
  // Runs on the thread that becomes the GUI thread.
  CGui(IApp* app, IJukebox* jukebox, const std::wstring& skinFile);
  ~CGui() override;
  CGui(const CGui&) = delete;
  CGui& operator=(const CGui&) = delete;

  void AddGuiCommand(lumetra::cmd::CCommand* command) override;
  // Ends on "LumetraShutdownMessage" (to the main window or the thread), Ctrl-C or SIGTERM.
  int Run() override;
  // The jobs' skin events, as CCommandSkinEvent commands of this interface.
  void PostSkinEvent(const std::wstring& name) override;

  // Hooks the radio events the interim user interface handles: OnAlbumArtReady.
  void HookRadioEvents();
  // On the "fetch.albumart" thread: a downloaded cover in the temporary folder becomes the
  // cover file kept here (the one kept before is deleted); the default art stays where it is.
  void OnAlbumArtReady(const std::wstring& path);
  std::wstring GetCoverFile();

  // Hands the job, with its creator's reference, to the job manager, which starts it now or
  // when a place is free, and starts the job-progress timer; returns the job's id.
  int32_t AddJob(CJob* job);
  CJobMgr* GetJobMgr() const { return m_jobMgr.get(); }
  // Timer 101 of the main window, every "jobmgr.updatemsecs" (100 ms) while jobs are listed.
  void StartJobTimer();
  // The job timer's tick: the task manager's skin event; the timer stops once the list is empty.
  void UpdateJobProgress();
  bool IsJobTimerRunning();

  static const UINT_PTR kJobTimerId = 101;

  IApp* GetApp() const { return m_app; }
  IJukebox* GetJukebox() const { return m_jukebox; }
  const std::wstring& GetSkinFile() const { return m_skinFile; }

private:
  IApp* m_app;          // not owned
  IJukebox* m_jukebox;  // not owned
  std::wstring m_skinFile;
  UINT m_shutdownMessage = 0;
  HWND m_window = nullptr;                      // owned; the GUI thread's
  lumetra::cmd::CCommandGuiSerializer m_queue;  // the "gui" queue
  std::unique_ptr<CJobMgr> m_jobMgr;            // its tick runs on the GUI thread
  std::mutex m_jobTimerLock;                    // guards m_jobTimer
  UINT_PTR m_jobTimer = 0;
  UINT m_jobTimerPeriod = 100;
  IRadio* m_radio = nullptr;  // not owned; hooked while this object lives
  CNativeEvent<const std::wstring&>::Cookie m_albumArtCookie = 0;
  std::mutex m_coverMutex;  // guards m_coverFile: the fetch thread writes it
  std::wstring m_coverFile;
};

}  // namespace lumetra
