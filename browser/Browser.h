// The browser object: a command queue whose thread is an OLE apartment with a message pump and
// owns the hosted control; the user interface's calls become commands on it.
#pragma once

#include "browser/BrowserLib.h"
#include "browser/IBrowser.h"
#include "shared/lumetra.cmd.h"

#include <string>

namespace lumetra {

class IApp;

// The browser thread: OLE, then a loop that hands each window message to the control's
// keyboard hook before it is dispatched, and runs the queued commands.
class CBrowserSerializer : public lumetra::cmd::CCommandSerializer {
public:
  // control: the browser object's control pointer, released on this thread when it ends.
  explicit CBrowserSerializer(IBrowserObj** control);
  // Set by the create command once the control runs.
  void SetControl(IBrowserObj* control) { m_keyboardControl = control; }

protected:
  void Run() override;
  // Also ends a modal loop the thread is in (a message box nobody answers), which would hold
  // the stop for ever.
  void Quit() override;

private:
  IBrowserObj** const m_control;             // the browser object's; read and released on this thread
  IBrowserObj* m_keyboardControl = nullptr;  // no reference: the browser object holds it
};

class CBrowser : public IBrowser {
public:
  explicit CBrowser(IApp* app);
  ~CBrowser() override;

  void Create(HWND parent, const std::wstring& url) override;
  void CallToWebPage(const std::wstring& arg, bool strip_crlf, const std::wstring& lang) override;
  void CallToWebPageWithResult(const std::wstring& func, const std::wstring& arg, bool strip_crlf,
                               const std::wstring& lang) override;
  void Navigate(const std::wstring& url) override;
  void SetWindowPos(HWND window, int x, int y, int width, int height) override;

  // A line for the application's diagnostic log (nothing without an application object).
  void LogDiag(const std::wstring& line);

private:
  IApp* m_app;                       // may be null; not owned
  IBrowserObj* m_control = nullptr;  // owned; made, used and released on the browser thread
  CBrowserSerializer m_queue;
};

// The web-service token in a text bound for logs and events: the value of every "token"
// attribute becomes "****".
std::wstring MaskToken(const std::wstring& text);

}  // namespace lumetra
