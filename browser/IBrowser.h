// The embedded web browser as the user interface sees it: every operation queues a command for
// the browser's own thread and returns at once; results come back as native events, raised on
// that thread.
#pragma once

#include "shared/NativeEvent.h"

#include <win/base.h>

#include <string>

#define LUMETRA_BROWSER_EXPORT __attribute__((visibility("default")))

namespace lumetra {

class IApp;

class IBrowser {
public:
  // Page script called the bridge; a handler may replace the text, which the page then gets.
  CNativeEvent<std::wstring&> OnCallFromWebPage;
  // After CallToWebPageWithResult called the page function: arg, "<result>...</result>", lang.
  CNativeEvent<const std::wstring&, const std::wstring&, const std::wstring&> OnCallToWebPageWithResult;
  // The control reports a completed navigation to the address.
  CNativeEvent<const std::wstring&> OnNavigateComplete;

  virtual void Create(HWND parent, const std::wstring& url) = 0;
  virtual void CallToWebPage(const std::wstring& arg, bool strip_crlf, const std::wstring& lang) = 0;
  virtual void CallToWebPageWithResult(const std::wstring& func, const std::wstring& arg, bool strip_crlf,
                                       const std::wstring& lang) = 0;
  virtual void Navigate(const std::wstring& url) = 0;
  virtual void SetWindowPos(HWND window, int x, int y, int width, int height) = 0;
  // Stops the browser's thread once every queued command has run.
  virtual ~IBrowser() {}
};

namespace factory {
// A new browser whose thread starts at once; a failure to allocate throws.
LUMETRA_BROWSER_EXPORT IBrowser* CreateBrowser(IApp* app);
// Deletes a browser CreateBrowser made; nothing for any other object.
LUMETRA_BROWSER_EXPORT void DestroyBrowser(IBrowser* browser);
}  // namespace factory

}  // namespace lumetra
