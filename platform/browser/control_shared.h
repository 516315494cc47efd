// Inside the browser facility: what the web browser control's back ends share (web_browser.cpp
// has the test hooks and the program's own pages; webkit.cpp draws pages with WebKitGTK).
#pragma once

#include <win/base.h>
#include <win/unknwn.h>

#include <string>

struct tagMSG;

namespace lumetra::browser {

// The next answer set by LumetraBrowserSetDocumentAnswers; false when none is left.
bool NextDocumentAnswer(HRESULT& answer);
// A message offered to a control's TranslateAccelerator, for LumetraBrowserAcceleratorTakeRecords.
void RecordAccelerator(const tagMSG& message);
// How long one entry into a page's script may run (LumetraBrowserSetScriptBudget).
DWORD ScriptBudgetMs();
// A line about the control's pages, to the debugger output.
void LogLine(const std::wstring& line);
// res://<library path>/103, the empty page, delivered beside the programs as "blank.html".
bool LoadResource(const std::wstring& rest, std::string& body);

// A control that draws its pages with WebKitGTK inside its host window: made when the layer's
// windows are on the X11 display and GTK is free for the calling thread (a single thread at a
// time may use it); CLASS_E_CLASSNOTAVAILABLE otherwise, and the page host serves instead.
HRESULT CreateWebKitBrowser(REFIID riid, void** object);

}  // namespace lumetra::browser
