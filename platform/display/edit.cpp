// The edit control (class "EDIT"): the text lives in the window's record (so GetWindowTextW
// reads it as for any window); the control keeps the caret, the selection anchor, the scroll
// position and the font. Lines of a multi-line control end with "\r\n". Every change tells the
// parent with EN_CHANGE. Painting fills the control with the colours the parent sets on the DC
// in WM_CTLCOLOREDIT, draws the visible lines (the selection in reverse colours) and the caret
// while the control has the focus.
#include "platform/display/display_core.h"

#include <win/edit.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace lumetra::platform::display {

namespace {

// Messages reach EditProc, which finds the control's EditState and hands keys, typed characters,
// mouse positions and clipboard commands to a few helpers. Edits by the user or by message go
// through Replace, which swaps the selected range in the window's text, moves the caret, scrolls,
// repaints and then notifies the parent; plain caret moves go through MoveCaret. The text is read
// afresh from the window for each operation, and caret and anchor are offsets into it. The record
// exists from WM_NCCREATE to WM_NCDESTROY, and Paint draws from it without changing it.
struct EditState {
  DWORD style = 0;
  size_t caret = 0, anchor = 0;  // the selection runs between them
  int scrollX = 0;               // pixels of a line left of the view
  size_t topLine = 0;            // first line in view (multi-line)
  HFONT font = nullptr;
  bool focused = false, dragging = false;
  std::wstring cue;  // EM_SETCUEBANNER's hint, shown while the control is empty
  bool cueWhileFocused = false;
};

// Guarded by EditLock(); the procedure runs on the control's thread, the lock only keeps the
// table itself whole when controls of several threads come and go.
std::mutex& EditLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}
std::map<HWND, EditState>& Edits() {
  static Immortal<std::map<HWND, EditState>> edits;
  return edits.Get();
}
// One string shared by the edit controls of this process: text cut in one can be pasted in
// another, but it is not exchanged with the system clipboard.
std::wstring& Clipboard() {
  static Immortal<std::wstring> text;
  return text.Get();
}

// The pointer outlives the lock because a std::map does not move its elements when others are
// added or erased. It ends when WM_NCDESTROY erases this entry, so look it up again after a call
// that may have destroyed the control.
EditState* StateOf(HWND hwnd) {
  std::lock_guard<std::mutex> hold(EditLock());
  auto it = Edits().find(hwnd);
  return it == Edits().end() ? nullptr : &it->second;
}

std::wstring TextOf(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  // The extra unit is room for the terminating null; the resize then cuts the string to what was
  // really copied, which is nothing if the read failed.
  std::wstring text(size_t(n) + 1, L'\0');
  int got = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(size_t(std::max(got, 0)));
  return text;
}

void Notify(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  auto id = static_cast<WORD>(GetWindowLongPtrW(hwnd, GWLP_ID));
  // SendMessageW returns only after the parent has handled the change, and the parent may read or
  // set the text meanwhile. Callers therefore notify last, when text and caret already agree.
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), reinterpret_cast<LPARAM>(hwnd));
}

// The lines as (start, length) in the text; "\r\n" and a lone "\n" end a line.
std::vector<std::pair<size_t, size_t>> Lines(const std::wstring& text) {
  // For "ab\r\ncd" the result is (0, 2) and (4, 2). Empty text gives (0, 0), and text ending in a
  // newline gets an empty last line, so there is always at least one line, as LineOf requires.
  std::vector<std::pair<size_t, size_t>> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\n') continue;
    size_t end = (i > start && text[i - 1] == L'\r') ? i - 1 : i;
    lines.emplace_back(start, end - start);
    start = i + 1;
  }
  lines.emplace_back(start, text.size() - start);
  return lines;
}

// A position at a line's end still belongs to that line: with lines (0, 2) and (4, 2), position 2
// is on the first and 4 on the second. Positions past the text fall on the last line.
size_t LineOf(const std::vector<std::pair<size_t, size_t>>& lines, size_t position) {
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (position <= lines[i].first + lines[i].second) return i;
  return lines.size() - 1;
}

int Width(HDC dc, const std::wstring& text, size_t start, size_t count) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str() + start, static_cast<int>(count), &size);
  return size.cx;
}

int LineHeight(HDC dc) {
  SIZE size{};
  GetTextExtentPoint32W(dc, L"X", 1, &size);
  // At least 1, because callers divide by it.
  return std::max<LONG>(size.cy, 1);
}

// A DC with the control's font, for measuring.
struct MeasureDc {
  explicit MeasureDc(const EditState& state) : dc(CreateCompatibleDC(nullptr)) {
    if (state.font) SelectObject(dc, state.font);
  }
  // The destructor deletes the DC, so copying is forbidden: two owners would delete it twice.
  ~MeasureDc() { DeleteDC(dc); }
  MeasureDc(const MeasureDc&) = delete;
  MeasureDc& operator=(const MeasureDc&) = delete;
  HDC dc;
};

// Keeps the caret in view.
void ScrollToCaret(HWND hwnd, EditState& state, const std::wstring& text) {
  RECT client;
  GetClientRect(hwnd, &client);
  MeasureDc measure(state);
  auto lines = Lines(text);
  size_t line = LineOf(lines, state.caret);
  int x = Width(measure.dc, text, lines[line].first, state.caret - lines[line].first);
  int width = std::max<LONG>(client.right - 2, 1);
  // The view jumps by a third of its width, so it does not scroll at every character. With width
  // 90 and scrollX 0, a caret at 200 gives scrollX 140 and shows at 60; moving back to 100 then
  // gives scrollX 70.
  if (x - state.scrollX > width) state.scrollX = x - width + width / 3;
  if (x < state.scrollX) state.scrollX = std::max(0, x - width / 3);
  if (state.style & ES_MULTILINE) {
    size_t visible = size_t(std::max<LONG>(client.bottom / LineHeight(measure.dc), 1));
    if (line < state.topLine) state.topLine = line;
    if (line >= state.topLine + visible) state.topLine = line - visible + 1;
  } else {
    state.topLine = 0;
  }
}

// Puts new text in place of the selection; the caret ends after it.
void Replace(HWND hwnd, EditState& state, const std::wstring& with) {
  std::wstring text = TextOf(hwnd);
  // The caret may stand before or after the anchor, so the range is sorted; it is also clamped to
  // the text as it is now, since replace would throw for a start past the end.
  size_t from = std::min(std::min(state.caret, state.anchor), text.size());
  size_t to = std::min(std::max(state.caret, state.anchor), text.size());
  std::wstring insert = with;
  if (!(state.style & ES_MULTILINE)) std::erase_if(insert, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
  // With nothing to remove and nothing to insert, the parent hears of no change.
  if (from == to && insert.empty()) return;
  text.replace(from, to - from, insert);
  // The default procedure is called directly. Sending WM_SETTEXT to the control would run its own
  // case, which puts the caret at 0 and notifies as well.
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // Replacing 1 to 3 of "hello" with "XY" gives "hXYlo" and a caret at 3, with no selection left.
  state.caret = state.anchor = from + insert.size();
  ScrollToCaret(hwnd, state, text);
  InvalidateRect(hwnd, nullptr, FALSE);
  Notify(hwnd);
}

std::wstring Selected(HWND hwnd, const EditState& state) {
  std::wstring text = TextOf(hwnd);
  size_t from = std::min(std::min(state.caret, state.anchor), text.size());
  size_t to = std::min(std::max(state.caret, state.anchor), text.size());
  return text.substr(from, to - from);
}

// The text position nearest to a point in the client area.
size_t PositionAt(HWND hwnd, const EditState& state, int x, int y) {
  std::wstring text = TextOf(hwnd);
  MeasureDc measure(state);
  auto lines = Lines(text);
  size_t line = 0;
  if (state.style & ES_MULTILINE)
    line = std::min(lines.size() - 1, state.topLine + size_t(std::max(0, y) / LineHeight(measure.dc)));
  // A point above the view counts as its first line, and one below the last line as the last.
  auto [start, length] = lines[line];
  int target = x + state.scrollX;
  size_t best = 0;
  // The first character whose middle lies right of the point wins. With characters 8 pixels wide,
  // 3 gives position 0 and 5 gives position 1. The line's end is tested before measuring further,
  // so the line break is never measured.
  for (size_t n = 0; n <= length; ++n) {
    int left = Width(measure.dc, text, start, n);
    if (n == length) {
      best = n;
      break;
    }
    int right = Width(measure.dc, text, start, n + 1);
    if (target < (left + right) / 2) {
      best = n;
      break;
    }
  }
  return start + best;
}

// The caret moved by a key: with Shift the anchor stays, otherwise the selection goes.
void MoveCaret(HWND hwnd, EditState& state, size_t to, bool extend) {
  // The caret is set before scrolling because ScrollToCaret works from state.caret.
  state.caret = to;
  if (!extend) state.anchor = to;
  ScrollToCaret(hwnd, state, TextOf(hwnd));
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Keys that work with or without Control come first, and the letter shortcuts only after the
// Control test. Ordinary letters do nothing here; their text arrives with WM_CHAR.
void KeyDown(HWND hwnd, EditState& state, WPARAM key) {
  bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
  std::wstring text = TextOf(hwnd);
  auto lines = Lines(text);
  size_t line = LineOf(lines, state.caret);
  size_t caret = std::min(state.caret, text.size());
  bool selection = state.caret != state.anchor;
  switch (key) {
    case VK_LEFT:
      // Without Shift, an arrow first collapses the selection to its edge on that side: a
      // selection from 3 to 7 leaves the caret at 3 for Left and at 7 for Right.
      if (!shift && selection) return MoveCaret(hwnd, state, std::min(state.caret, state.anchor), false);
      if (caret == 0) return MoveCaret(hwnd, state, 0, shift);
      // "\r\n" is crossed in one step, so the caret does not stop inside it: in "ab\r\ncd", Left
      // from 4 goes to 2.
      return MoveCaret(hwnd, state, caret >= 2 && text.compare(caret - 2, 2, L"\r\n") == 0 ? caret - 2 : caret - 1,
                       shift);
    case VK_RIGHT:
      if (!shift && selection) return MoveCaret(hwnd, state, std::max(state.caret, state.anchor), false);
      if (caret >= text.size()) return MoveCaret(hwnd, state, text.size(), shift);
      return MoveCaret(hwnd, state, text.compare(caret, 2, L"\r\n") == 0 ? caret + 2 : caret + 1, shift);
    case VK_HOME:
      return MoveCaret(hwnd, state, control ? 0 : lines[line].first, shift);
    case VK_END:
      return MoveCaret(hwnd, state, control ? text.size() : lines[line].first + lines[line].second, shift);
    case VK_UP:
    case VK_DOWN: {
      if (!(state.style & ES_MULTILINE)) return;
      if ((key == VK_UP && line == 0) || (key == VK_DOWN && line + 1 >= lines.size())) return;
      size_t next = key == VK_UP ? line - 1 : line + 1;
      // The column is counted in characters, not pixels, and cut to the next line's length: column
      // 7 above a line of 3 lands at 3. It is not remembered, so a further move starts from 3.
      size_t column = std::min(caret - lines[line].first, lines[next].second);
      return MoveCaret(hwnd, state, lines[next].first + column, shift);
    }
    case VK_DELETE:
      if (!selection) {
        if (caret >= text.size()) return;
        // With no selection, the next character or whole "\r\n" is selected first, so Replace
        // handles both cases.
        state.anchor = caret;
        state.caret = text.compare(caret, 2, L"\r\n") == 0 ? caret + 2 : caret + 1;
      }
      // Copied before Replace, which removes the selection.
      if (shift) Clipboard() = Selected(hwnd, state);
      return Replace(hwnd, state, L"");
    case VK_BACK:
      if (!selection) {
        if (caret == 0) return;
        state.anchor = caret;
        state.caret = caret >= 2 && text.compare(caret - 2, 2, L"\r\n") == 0 ? caret - 2 : caret - 1;
      }
      return Replace(hwnd, state, L"");
    case VK_RETURN:
      if ((state.style & ES_MULTILINE) && (state.style & ES_WANTRETURN)) Replace(hwnd, state, L"\r\n");
      return;
    default:
      break;
  }
  if (!control) return;
  switch (key) {
    case 'A':
      state.anchor = 0;
      state.caret = text.size();
      ScrollToCaret(hwnd, state, text);
      InvalidateRect(hwnd, nullptr, FALSE);
      return;
    case 'C':
      // An empty selection leaves the clipboard as it was.
      if (selection) Clipboard() = Selected(hwnd, state);
      return;
    case 'X':
      if (!selection) return;
      Clipboard() = Selected(hwnd, state);
      return Replace(hwnd, state, L"");
    case 'V':
      return Replace(hwnd, state, Clipboard());
    default:
      return;
  }
}

void FillRect(uint8_t* bits, int width, int height, int x0, int y0, int x1, int y1, COLORREF color) {
  FillPixels(bits, width, height, RECT{x0, y0, x1, y1}, color);
}

constexpr COLORREF kSelectionBack = RGB(0, 120, 215);
constexpr COLORREF kSelectionText = RGB(255, 255, 255);

// Everything is drawn into a memory bitmap and copied to the window in one BitBlt, so half-drawn
// states do not show. EndPaint runs even when nothing can be drawn, to match BeginPaint.
void Paint(HWND hwnd, EditState& state) {
  PAINTSTRUCT paint;
  HDC window = BeginPaint(hwnd, &paint);
  RECT client;
  GetClientRect(hwnd, &client);
  int width = client.right, height = client.bottom;
  if (window && width > 0 && height > 0) {
    uint8_t* pixels = nullptr;
    HDC memory = CreateCompatibleDC(window);
    HBITMAP dib = MakeDib32(memory, width, height, pixels);
    if (dib) {
      HGDIOBJ oldBitmap = SelectObject(memory, dib);
      if (state.font) SelectObject(memory, state.font);
      // Black on white is the default when the parent leaves the colours alone. They are read back
      // after WM_CTLCOLOREDIT because the parent answers by changing the DC; the brush it returns
      // is not used.
      SetTextColor(memory, RGB(0, 0, 0));
      SetBkColor(memory, RGB(255, 255, 255));
      if (HWND parent = GetParent(hwnd))
        SendMessageW(parent, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(memory), reinterpret_cast<LPARAM>(hwnd));
      COLORREF textColor = GetTextColor(memory), back = GetBkColor(memory);
      FillRect(pixels, width, height, 0, 0, width, height, back);
      SetBkMode(memory, OPAQUE);
      std::wstring text = TextOf(hwnd);
      auto lines = Lines(text);
      int lineHeight = LineHeight(memory);
      size_t from = std::min(state.caret, state.anchor), to = std::max(state.caret, state.anchor);
      for (size_t i = state.topLine; i < lines.size(); ++i) {
        int y = int(i - state.topLine) * lineHeight;
        if (y >= height) break;
        auto [start, length] = lines[i];
        // three runs: before, inside and after the selection
        size_t cuts[4] = {start, std::clamp(from, start, start + length), std::clamp(to, start, start + length),
                          start + length};
        // Each cut is clamped to the line. For a line from 4 to 9 and a selection from 6 to 20 the
        // cuts are 4, 6, 9, 9: 4 to 6 is plain, 6 to 9 selected, and the empty third run is
        // skipped.
        for (int run = 0; run < 3; ++run) {
          if (cuts[run + 1] <= cuts[run]) continue;
          bool selected = run == 1;
          SetTextColor(memory, selected ? kSelectionText : textColor);
          SetBkColor(memory, selected ? kSelectionBack : back);
          // Measured from the line's start, with a one-pixel left margin; the caret below uses the
          // same sum so that it meets the text.
          int x = 1 + Width(memory, text, start, cuts[run] - start) - state.scrollX;
          TextOutW(memory, x, y, text.c_str() + cuts[run], static_cast<int>(cuts[run + 1] - cuts[run]));
        }
      }
      if (text.empty() && !state.cue.empty() && (!state.focused || state.cueWhileFocused)) {
        // The cue's colour is halfway between text and background: black on white gives 127 for
        // each channel.
        SetTextColor(memory,
                     RGB((GetRValue(textColor) + GetRValue(back)) / 2, (GetGValue(textColor) + GetGValue(back)) / 2,
                         (GetBValue(textColor) + GetBValue(back)) / 2));
        SetBkMode(memory, TRANSPARENT);
        TextOutW(memory, 1, 0, state.cue.c_str(), static_cast<int>(state.cue.size()));
      }
      if (state.focused) {
        size_t line = LineOf(lines, state.caret);
        // A caret above the view is skipped here, since the unsigned subtraction below would wrap.
        if (line >= state.topLine) {
          int x = 1 + Width(memory, text, lines[line].first, state.caret - lines[line].first) - state.scrollX;
          int y = int(line - state.topLine) * lineHeight;
          FillRect(pixels, width, height, x, y, x + 1, y + lineHeight, textColor);
        }
      }
      BitBlt(window, 0, 0, width, height, memory, 0, 0, SRCCOPY);
      // The bitmap must leave the DC before it is deleted, because GDI does not delete a selected
      // one.
      SelectObject(memory, oldBitmap);
      DeleteObject(dib);
    }
    DeleteDC(memory);
  }
  EndPaint(hwnd, &paint);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    std::lock_guard<std::mutex> hold(EditLock());
    EditState& state = Edits()[hwnd];
    // The style is read only here, so later changes to the window's style do not alter how the
    // control behaves.
    state.style = static_cast<DWORD>(create->style);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (message == WM_NCDESTROY) {
    std::lock_guard<std::mutex> hold(EditLock());
    Edits().erase(hwnd);
    return 0;
  }
  EditState* state = StateOf(hwnd);
  // Messages outside the record's life, such as those sent before WM_NCCREATE, get the default
  // handling.
  if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      // The first text bypasses the WM_SETTEXT case, so creating a control sends the parent no
      // EN_CHANGE.
      if (create->lpszName && *create->lpszName)
        DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(create->lpszName));
      return 0;
    }
    case WM_SETTEXT: {
      DefWindowProcW(hwnd, WM_SETTEXT, wParam, lParam);
      // Old offsets mean nothing in the new text, so they are reset before the parent is told.
      state->caret = state->anchor = 0;
      state->scrollX = 0;
      state->topLine = 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(hwnd);
      return TRUE;
    }
    case WM_SETFONT:
      state->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state->font);
    case EM_GETSEL: {
      DWORD from = static_cast<DWORD>(std::min(state->caret, state->anchor));
      DWORD to = static_cast<DWORD>(std::max(state->caret, state->anchor));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = from;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = to;
      // The packed result has 16 bits for each end and stops at 65535; larger offsets come whole
      // through the two optional pointers.
      return static_cast<LRESULT>(MAKELONG(std::min<DWORD>(from, 0xFFFF), std::min<DWORD>(to, 0xFFFF)));
    }
    case EM_SETSEL: {
      size_t size = TextOf(hwnd).size();
      // Going through int keeps -1 negative even if it arrived as 0xFFFFFFFF in a 64-bit
      // parameter. So 0 and -1 select the whole text, while 2 and 5 put the anchor at 2 and the
      // caret at 5.
      auto start = static_cast<intptr_t>(static_cast<int>(wParam)),
           end = static_cast<intptr_t>(static_cast<int>(lParam));
      if (start < 0) {  // -1 takes the selection away
        state->anchor = state->caret;
      } else {
        state->anchor = std::min(size_t(start), size);
        state->caret = end < 0 ? size : std::min(size_t(end), size);
      }
      ScrollToCaret(hwnd, *state, TextOf(hwnd));
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case EM_REPLACESEL:
      Replace(hwnd, *state, lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"");
      return 0;
    case EM_SETCUEBANNER:
      // The hint is copied, so the sender's buffer need not last; null clears it.
      state->cue = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      state->cueWhileFocused = wParam != 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case WM_CUT:
      if (state->caret == state->anchor) return 0;
      Clipboard() = Selected(hwnd, *state);
      Replace(hwnd, *state, L"");
      return 0;
    case WM_COPY:
      if (state->caret != state->anchor) Clipboard() = Selected(hwnd, *state);
      return 0;
    case WM_PASTE:
      Replace(hwnd, *state, Clipboard());
      return 0;
    case WM_CLEAR:
      Replace(hwnd, *state, L"");
      return 0;
    case WM_KEYDOWN:
      KeyDown(hwnd, *state, wParam);
      return 0;
    case WM_CHAR:
      // Control characters are keys handled at WM_KEYDOWN (Backspace, Return) or nothing.
      if (wParam >= 32 && wParam != 127) Replace(hwnd, *state, std::wstring(1, static_cast<wchar_t>(wParam)));
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      state->focused = message == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      state = StateOf(hwnd);  // the focus change ran other procedures
      if (!state) return 0;
      // The halves are signed: under capture the pointer can be left of or above the control, and
      // 65531 must read as -5.
      size_t at = PositionAt(hwnd, *state, static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam)));
      MoveCaret(hwnd, *state, at, GetKeyState(VK_SHIFT) < 0);
      state->dragging = true;
      // Capture keeps the moves coming when the pointer leaves the control, so a drag can go on
      // selecting outside it.
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (state->dragging && (wParam & MK_LBUTTON))
        MoveCaret(hwnd, *state,
                  PositionAt(hwnd, *state, static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))),
                  true);
      return 0;
    case WM_LBUTTONUP:
      if (state->dragging) {
        // Cleared before the release, which itself sends WM_CAPTURECHANGED to this control.
        state->dragging = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Reached also when another window takes the capture, so a drag ends without a button
      // release.
      state->dragging = false;
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is erased, because Paint fills the whole client area itself; erasing
      // first would flicker.
      return 1;
    case WM_PAINT:
      Paint(hwnd, *state);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterEditClass() {
  // Later calls do nothing. CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive, which EditProc
  // treats as another press.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    info.style = CS_GLOBALCLASS | CS_DBLCLKS;
    info.lpfnWndProc = &EditProc;
    info.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    info.lpszClassName = L"EDIT";
    RegisterClassExW(&info);
  });
}

}  // namespace lumetra::platform::display
