// The browser facility's COM class, handed to COM: the web browser control.
#include <win/exdisp.h>

#include "platform/core/com_object.h"

namespace lumetra::browser {
HRESULT CreateWebBrowser(REFIID riid, void** object);  // web_browser.cpp
}

namespace {

const lumetra::com::ComClass kBrowserClasses[] = {
    {CLSID_WebBrowser, lumetra::browser::CreateWebBrowser},
};
const lumetra::com::ComClassTable kBrowserClassTable(kBrowserClasses);

}  // namespace
