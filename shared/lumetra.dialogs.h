// The file and folder choosers of the user interface's add-to-library commands: a multi-select
// file chooser that tracks its own selection (so very large selections work), and a folder
// chooser. Each is shown by constructing its object.
#pragma once

#include <win/base.h>
#include <win/commdlg.h>
#include <win/window.h>

#include <string>
#include <vector>

namespace lumetra::win32 {

class CFileOpenDlg {
public:
  // Shows the dialog; the chosen files' full paths are appended to files in selection order,
  // nothing when the user cancels. The filter is description:patterns:description:...
  CFileOpenDlg(std::vector<std::wstring>& files, HWND owner, const std::wstring& title, const std::wstring& filter);
  virtual ~CFileOpenDlg();
  CFileOpenDlg(const CFileOpenDlg&) = delete;
  CFileOpenDlg& operator=(const CFileOpenDlg&) = delete;

protected:
  static UINT_PTR CALLBACK HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK EditBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK SelectAllProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK OKProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CancelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
  void Show(const std::wstring& title, const std::wstring& filter);
  void OnSelectionChanged(HWND hook);
  static CFileOpenDlg* Of(HWND control);

  WNDPROC m_editProc = nullptr;
  WNDPROC m_selectAllProc = nullptr;
  WNDPROC m_okProc = nullptr;
  WNDPROC m_cancelProc = nullptr;
  HWND m_owner;
  OPENFILENAMEW m_ofn{};
  std::vector<wchar_t> m_fileBuffer;
  std::wstring m_editText;  // the edit box's text as last set
  std::vector<std::wstring> m_selection;
  std::vector<std::wstring>& m_files;  // the caller's; not owned
};

class CDirOpenDlg {
public:
  // Sets folder to the chosen folder's path (a shortcut's target for a shortcut); leaves it
  // unchanged when the user cancels or the choice has no file-system path.
  CDirOpenDlg(std::wstring& folder, HWND owner, const std::wstring& title);
  virtual ~CDirOpenDlg();
};

}  // namespace lumetra::win32
