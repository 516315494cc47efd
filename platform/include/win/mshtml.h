// The page a web browser control shows (win/exdisp.h): its document and window. Page script
// is JavaScript; the page's global object is its window, with "external" (the host's external
// object, its members called by name through IDispatch), "document" (readyState, URL,
// location), "location" (href, protocol, host, hostname, port, pathname, search, hash) and
// setTimeout/clearTimeout, run on the control's thread when it looks at its message queue.
// There is no other DOM. One entry into script that runs too long is stopped with an error
// (the budget is a test hook, win/lumetra_test_hooks.h).
#pragma once

#include <win/oleauto.h>
#include <win/unknwn.h>

// What execScript gives when the script failed (a syntax or run-time error, or the budget ran
// out).
#define SCRIPT_E_REPORTED (static_cast<HRESULT>(0x80020101L))

struct IHTMLWindow2 : IDispatch {
  LUMETRA_UUID("332C4427-26CB-11D0-B483-00C04FD90119");
  // Runs code in the page; language "javascript", "jscript" or empty (letters in any case),
  // anything else E_INVALIDARG. The script's value goes to result when one is given.
  virtual HRESULT execScript(BSTR code, BSTR language, VARIANT* result) = 0;

protected:
  ~IHTMLWindow2() = default;
};

struct IHTMLDocument2 : IDispatch {
  LUMETRA_UUID("332C4425-26CB-11D0-B483-00C04FD90119");
  // The page's functions as an IDispatch: GetIDsOfNames finds a global function by name
  // (DISP_E_UNKNOWNNAME for anything else); Invoke calls it with the arguments (BSTR, I4, R8,
  // BOOL, empty) and gives back a boolean as VT_BOOL, a whole number as VT_I4, another number
  // as VT_R8, a text as VT_BSTR and nothing as VT_EMPTY; a script error is DISP_E_EXCEPTION.
  // Once the page is gone every call fails with E_ACCESSDENIED.
  virtual HRESULT get_Script(IDispatch** script) = 0;
  virtual HRESULT get_parentWindow(IHTMLWindow2** window) = 0;
  // "loading" while the page's scripts run, "complete" after.
  virtual HRESULT get_readyState(BSTR* state) = 0;
  virtual HRESULT get_URL(BSTR* url) = 0;

protected:
  ~IHTMLDocument2() = default;
};
inline constexpr IID IID_IHTMLWindow2 = __uuidof(IHTMLWindow2);
inline constexpr IID IID_IHTMLDocument2 = __uuidof(IHTMLDocument2);
